// Phones on Wi-Fi: the built module in real libobs finds a phone-sim that a
// private avahi-daemon announces on the loopback interface, lists it and
// plays it with no hub and no cable; the daemon's crash and restart empty the
// list until the phone is announced again.
#include "dnssd_sim/announcement.hpp"
#include "dnssd_sim/daemons.hpp"
#include "obs_fixture.hpp"
#include "obs_harness/log_capture.hpp"
#include "obs_harness/threads.hpp"
#include "output_reading.hpp"
#include "sim_process.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <obs.hpp>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

// This run's own names: another run on the machine announces on the same
// loopback multicast.
const std::string phone_id = dnssd_sim::this_run("phone-7");
const std::string phone_name = dnssd_sim::this_run("Pixel Seven");
const std::string phone_camera =
    "id=" + phone_id + ",name=" + phone_name + ",codec=h264,size=640x360,fps=30,keyint=30";

// Started before libobs, so that the module's browse finds the private bus.
std::unique_ptr<dnssd_sim::Daemons> daemons;
std::string no_daemons;

class DaemonsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (auto reason = dnssd_sim::unavailable()) {
            no_daemons = *reason;
            return;
        }
        std::string error;
        auto started = dnssd_sim::Daemons::start(&error);
        ASSERT_TRUE(started) << error;
        daemons = std::move(*started);
    }
    void TearDown() override { daemons.reset(); }
};

class WiFi : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!daemons) {
            GTEST_SKIP() << "no private avahi-daemon here: " << no_daemons;
        }
        phone_.emplace(PHONE_SIM_PATH, std::vector<std::string>{"--camera", phone_camera});
        ASSERT_TRUE(phone_->ready());
    }

    // Announces phone-sim as the phone's app would: its own host name, the
    // service with the camera id in its TXT record.
    std::unique_ptr<dnssd_sim::Announcement> announce() {
        dnssd_sim::Phone phone{phone_name,
                               dnssd_sim::this_run("pixel-7.local"),
                               "127.0.0.1",
                               static_cast<std::uint16_t>(phone_->port()),
                               {"id=" + phone_id}};
        std::string error;
        auto announced = dnssd_sim::Announcement::start(phone, &error);
        EXPECT_TRUE(announced) << error;
        return announced ? std::move(*announced) : nullptr;
    }

    static OBSSourceAutoRelease play(const char* name) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", "http://127.0.0.1:9");
        obs_data_set_string(settings, "camera", phone_id.c_str());
        return obs_harness::Obs::add_source("brannovale_camera", name, settings);
    }

    // Whether the source's properties view offers the phone as a direct camera.
    static bool offers_the_phone(obs_source_t* source) {
        obs_properties_t* props = obs_source_properties(source);
        bool offered = false;
        for (const auto& property : obs_harness::describe(props)) {
            for (const auto& [label, value] : property.list_items) {
                offered =
                    offered || (value == "camera:" + phone_id && label == phone_name + " (direct)");
            }
        }
        obs_properties_destroy(props);
        return offered;
    }

    std::optional<SimProcess> phone_;
};

TEST_F(WiFi, AnAnnouncedPhonePlaysWithNoHubAndNoCable) {
    auto announced = announce();
    ASSERT_TRUE(announced);
    const auto began = std::chrono::steady_clock::now();
    OBSSourceAutoRelease source = play("wifi");
    ASSERT_TRUE(source);
    EXPECT_TRUE(wait_until(5s, [&] { return offers_the_phone(source); }));
    EXPECT_TRUE(advancing(watch_output(10s)));
    std::cout << "pictures from the phone "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - began)
                     .count()
              << " ms after the source was made\n";
    EXPECT_TRUE(phone_->wait_for_line("admitted by", 1s));
    EXPECT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] " + phone_id + ": direct from " + phone_name + " over Wi-Fi", 1s));
    EXPECT_EQ(obs_harness::count_threads_named("camera-browse"), 1u);
    EXPECT_EQ(obs_harness::count_log("Bonjour:"), 0u);
    obs_harness::Obs::remove_source(source);
}

TEST_F(WiFi, TheDaemonsRestartEmptiesTheListUntilThePhoneIsAnnouncedAgain) {
    auto announced = announce();
    ASSERT_TRUE(announced);
    OBSSourceAutoRelease source = play("restart");
    ASSERT_TRUE(wait_until(5s, [&] { return offers_the_phone(source); }));
    ASSERT_TRUE(advancing(watch_output(10s)));

    daemons->kill_avahi();
    announced.reset();
    EXPECT_TRUE(wait_until(5s, [&] { return !offers_the_phone(source); }));
    auto restarted = daemons->restart_avahi();
    ASSERT_FALSE(restarted) << *restarted;
    announced = announce();
    // The browse opens its client anew every 2000 ms until the daemon answers.
    EXPECT_TRUE(wait_until(10s, [&] { return offers_the_phone(source); }));
    EXPECT_TRUE(advancing(watch_output(10s)));
    obs_harness::Obs::remove_source(source);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    using namespace obs_camera_plugin::testing;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DaemonsEnvironment());
    ::testing::AddGlobalTestEnvironment(new ObsEnvironment());
    return RUN_ALL_TESTS();
}
