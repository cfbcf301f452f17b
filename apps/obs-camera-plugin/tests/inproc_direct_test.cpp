// Direct to OBS end to end: real libobs in this process with the camera
// source registered, a direct service whose browse finds phone simulators on
// 127.0.0.1, and OBS's output showing the phone's picture with no hub at all.
#include "base/lib.hpp"
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "fixed_browse.hpp"
#include "hub_sim.hpp"
#include "inproc_fixture.hpp"
#include "obs_harness/log_capture.hpp"
#include "obs_harness/threads.hpp"
#include "output_reading.hpp"
#include "sim_process.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mutex>
#include <obs.hpp>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

// Plays phone simulators through a real camera source and judges the result from OBS's output,
// OBS's log, the simulator's own lines and the count of attempt threads. The fixture installs a
// new direct service around the shared `browse`; a test then starts its simulator, puts the port
// into `browse` and creates the source, which asks for the phone by its camera id. Tests with a
// hub give it a picture of another size, so the source's width tells which of the two is being
// shown.
const std::string phone_camera =
    "id=phone-7,name=Pixel Seven,codec=h264,size=640x360,fps=30,keyint=30";

class PhoneSim : public SimProcess {
  public:
    explicit PhoneSim(std::vector<std::string> arguments)
        : SimProcess(PHONE_SIM_PATH, std::move(arguments)) {}
};

// A phone simulator on this computer as the browse reports it, named by its id.
direct::BrowsedPhone on_loopback(const std::string& id, int port) {
    direct::BrowsedPhone entry;
    entry.name = id;
    entry.id = id;
    entry.address = direct::ipv4_address(INADDR_LOOPBACK, static_cast<std::uint16_t>(port));
    return entry;
}

// What the browse reports; tests point it at their phone simulators.
FixedBrowse browse;

class DirectPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        // `browse` outlives each test, so a phone left by the previous one has to go before the
        // new service looks.
        browse.set({});
        // The nullopt stands for the cable's open callable: this service follows no phones on USB.
        service_ = direct::Direct::create({"Test Computer", "0123456789abcdef0123456789abcdef"},
                                          browse.fn(), std::nullopt,
                                          [](const std::string& line) { log(log_info, line); });
        direct::for_tests::install_direct_for_tests(service_);
    }
    void TearDown() override {
        if (service_) {
            // StoppingTheServiceClosesAStreamingPhone has already stopped the service by now, so
            // `stop` has to bear a second call.
            service_->stop();
        }
    }

    // The default `hub` is an address where no hub is expected to answer, which leaves the direct
    // way as the only one to a picture.
    OBSSourceAutoRelease play(const char* name, const std::string& camera,
                              const std::string& hub = "http://127.0.0.1:9") {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", hub.c_str());
        obs_data_set_string(settings, "camera", camera.c_str());
        return obs_harness::Obs::add_source("brannovale_camera", name, settings);
    }

    std::optional<direct::Direct> service_;
};

// The name searched for has 15 characters, the most Linux keeps of a thread's name.
std::size_t attempt_threads() {
    return obs_harness::count_threads_named("brannovale-dire");
}

// Polls for up to 3 seconds, because an attempt thread ends some time after its last source has
// left. The count is read once more at the end, so threads that finish during the last sleep still
// pass.
bool wait_until_threads_end() {
    auto deadline = Clock::now() + 3s;
    while (attempt_threads() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    return attempt_threads() == 0;
}

TEST_F(DirectPlayback, APhonePlaysWithoutAHub) {
    PhoneSim phone({"--camera", phone_camera});
    ASSERT_TRUE(phone.ready());
    browse.set({on_loopback("phone-7", phone.port())});

    OBSSourceAutoRelease source = play("direct", "phone-7");
    EXPECT_TRUE(advancing(watch_output(10s)));
    EXPECT_TRUE(phone.wait_for_line("admitted by Test Computer", 1s));
    EXPECT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] phone-7: direct from Pixel Seven over Wi-Fi", 1s));
    // The hub's line must be absent too, or the moving picture could have come by another way.
    EXPECT_EQ(obs_harness::count_log("phone-7: watching on Orvanta"), 0u);
    obs_harness::Obs::remove_source(source);
}

TEST_F(DirectPlayback, TwoSourcesShareOneAttemptAndTheLastToLeaveClosesThePhone) {
    PhoneSim phone({"--camera", phone_camera});
    ASSERT_TRUE(phone.ready());
    browse.set({on_loopback("phone-7", phone.port())});

    OBSSourceAutoRelease first = play("first", "phone-7");
    OBSSourceAutoRelease second = play("second", "phone-7");
    EXPECT_TRUE(advancing(watch_output(10s)));
    EXPECT_EQ(attempt_threads(), 1u);
    // Both sources hang on the one feed for this camera id, which is why a single attempt thread
    // serves them.
    EXPECT_EQ(direct::for_tests::feed(*service_, "phone-7")->subscriber_count(), 2u);

    obs_harness::Obs::remove_source(first);
    // Dropping the test's own reference matters: while it is held, OBS keeps the source alive and
    // it would not leave the feed.
    first = nullptr;
    EXPECT_FALSE(phone.wait_for_line("close 1000", 500ms)) << "closed while a source still plays";
    obs_harness::Obs::remove_source(second);
    second = nullptr;
    EXPECT_TRUE(phone.wait_for_line("close 1000", 2s));
    EXPECT_TRUE(wait_until_threads_end());
}

TEST_F(DirectPlayback, StoppingTheServiceClosesAStreamingPhone) {
    PhoneSim phone({"--camera", phone_camera});
    ASSERT_TRUE(phone.ready());
    browse.set({on_loopback("phone-7", phone.port())});
    OBSSourceAutoRelease source = play("stopping", "phone-7");
    ASSERT_TRUE(advancing(watch_output(10s)));

    service_->stop();
    EXPECT_TRUE(phone.wait_for_line("close 1000", 2s));
    // Checked at once, without polling: the threads must already be gone when `stop` returns.
    EXPECT_EQ(attempt_threads(), 0u) << "stop joins every attempt thread";
    obs_harness::Obs::remove_source(source);
}

TEST_F(DirectPlayback, RefusalsReachThePhoneAndAreLoggedOnce) {
    struct Case {
        std::vector<std::string> options;
        std::string line;  // the outcome line in OBS's log
        std::string phone; // what the phone reports
    };
    // The first two cases are refused with an HTTP answer, the last two with a close code after
    // the phone's hello. A phone at version 6 gets 4002 and the computer is named as the side to
    // update; one at version 4 gets 4001 and the app is.
    const Case cases[] = {
        {{"--no-identity"},
         "[brannovale-camera] phone-7: the phone's app named no camera",
         "refused: HTTP/1.1 503 Service Unavailable"},
        {{"--identity", "other:cam-x:Other Cam"},
         "[brannovale-camera] phone-7: Other Cam answered in its place",
         "refused: HTTP/1.1 503 Service Unavailable"},
        {{"--hello-version", "6"},
         "[brannovale-camera] phone-7: Pixel Seven: Update Brannovale on the computer",
         "close 4002"},
        {{"--hello-version", "4"},
         "[brannovale-camera] phone-7: Pixel Seven: Update Brannovale Camera from the App Store",
         "close 4001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> options = {"--camera", phone_camera};
        options.insert(options.end(), c.options.begin(), c.options.end());
        PhoneSim phone(options);
        ASSERT_TRUE(phone.ready());
        // Every case has a new simulator on its own port, so the same id must be pointed at it
        // again before the source starts.
        browse.set({on_loopback("phone-7", phone.port())});
        OBSSourceAutoRelease source = play("refused", "phone-7");
        EXPECT_TRUE(phone.wait_for_line(c.phone, 10s));
        EXPECT_TRUE(obs_harness::wait_for_log(c.line, 5s));
        // The source retries every second; the same outcome is not logged again.
        std::this_thread::sleep_for(2500ms);
        // The pause leaves room for about two retries. The four lines differ from each other, so
        // one case cannot add to another's count.
        EXPECT_EQ(obs_harness::count_log(c.line), 1u);
        obs_harness::Obs::remove_source(source);
    }
}

TEST_F(DirectPlayback, ACameraTheHubHasLiveIsWatchedThroughTheHub) {
    PhoneSim phone({"--camera", phone_camera});
    HubSim hub({"--camera", "id=phone-7,name=Pixel Seven,codec=h264,size=480x270,fps=30"});
    ASSERT_TRUE(phone.ready());
    ASSERT_TRUE(hub.ready());
    browse.set({on_loopback("phone-7", phone.port())});

    OBSSourceAutoRelease source = play("through hub", "phone-7", hub.hub());
    EXPECT_TRUE(advancing(watch_output(10s)));
    EXPECT_TRUE(obs_harness::wait_for_log("[brannovale-camera] phone-7: watching on Orvanta", 1s));
    // 480 is the hub's width; the phone's picture would give 640.
    EXPECT_EQ(obs_source_get_width(source), 480u);
    EXPECT_FALSE(phone.wait_for_line("admitted by", 500ms));
    obs_harness::Obs::remove_source(source);
}

TEST_F(DirectPlayback, ABlankHubWatchSwitchesToThePhone) {
    PhoneSim phone({"--camera", phone_camera});
    HubSim hub({"--camera", "id=phone-7,name=Pixel Seven,codec=h264,size=480x270,fps=30"});
    ASSERT_TRUE(phone.ready());
    ASSERT_TRUE(hub.ready());
    browse.set({on_loopback("phone-7", phone.port())});
    OBSSourceAutoRelease source = play("switching", "phone-7", hub.hub());
    ASSERT_TRUE(advancing(watch_output(10s)));
    // The hub's picture must be showing first, otherwise a width of 640 later would not prove a
    // switch.
    ASSERT_EQ(obs_source_get_width(source), 480u);

    // The hub stops answering without closing: the watch goes blank, and the
    // phone, found directly, takes over.
    hub.freeze();
    auto deadline = Clock::now() + 10s;
    // Leaves as soon as the phone's width appears, or after 10 seconds; the check below the loop
    // then reports a switch that never came.
    while (obs_source_get_width(source) != 640u && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(obs_source_get_width(source), 640u);
    EXPECT_TRUE(phone.wait_for_line("admitted by Test Computer", 1s));
    EXPECT_TRUE(advancing(watch_output(5s)));
    obs_harness::Obs::remove_source(source);
}

} // namespace
} // namespace obs_camera_plugin::testing

// The tests start through the in-process fixture's runner, not through gtest's stock main.
int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_inproc_tests(argc, argv);
}
