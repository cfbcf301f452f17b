// Phones on a USB cable end to end: real libobs in this process with the
// camera source registered, a direct service whose multiplexer is usbmux-sim,
// and phone simulators behind it as the phones' camera apps.
#include "base/lib.hpp"
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "eventually.hpp"
#include "fixed_browse.hpp"
#include "inproc_fixture.hpp"
#include "obs_harness/log_capture.hpp"
#include "obs_harness/threads.hpp"
#include "output_reading.hpp"
#include "sim_process.hpp"
#include "usbmux_sim.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <obs.hpp>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

const std::string phone_camera =
    "id=phone-7,name=Phone Seven,codec=h264,size=640x360,fps=30,keyint=30";
const std::pair<std::string, std::string> phone_row = {"Phone Seven (direct)", "camera:phone-7"};

class PhoneSim : public SimProcess {
  public:
    PhoneSim() : SimProcess(PHONE_SIM_PATH, {"--camera", phone_camera}) {}
};

// The phone simulator as device 7 of usbmux-sim, its camera app at the phone
// simulator's port; plugged in from the start or not.
struct PhoneOnCable {
    explicit PhoneOnCable(bool attached)
        : mux({"--phone", "serial=SIM-7,device=7,port=" + std::to_string(phone.port()) +
                              (attached ? ",attached=1" : "")}) {}
    bool ready() const { return phone.ready() && mux.ready(); }

    PhoneSim phone;
    UsbmuxSim mux;
};

// What the network browse reports; empty unless a test puts a phone there.
FixedBrowse browse;

std::size_t cable_threads() {
    return obs_harness::count_threads_named("brannovale-cabl");
}

class CablePlayback : public ::testing::Test {
  protected:
    void SetUp() override { browse.set({}); }
    void TearDown() override {
        if (service_) {
            service_->stop();
        }
        EXPECT_EQ(cable_threads(), 0u) << "stopping the service joins the cable follower";
    }

    // The direct service, following the phones on the cable that `open`
    // reaches; with none, as BRANNOVALE_CAMERA_CABLE=0 makes it.
    void start_service(std::optional<direct::OpenFn> open) {
        service_ = direct::Direct::create({"Test Computer", "0123456789abcdef0123456789abcdef"},
                                          browse.fn(), std::move(open),
                                          [](const std::string& line) { log(log_info, line); });
        direct::for_tests::install_direct_for_tests(service_);
    }

    OBSSourceAutoRelease play(const char* name, const std::string& camera) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", "http://127.0.0.1:9");
        obs_data_set_string(settings, "camera", camera.c_str());
        return obs_harness::Obs::add_source("brannovale_camera", name, settings);
    }

    std::optional<direct::Direct> service_;
};

// The camera picker's rows as the properties view shows them.
std::vector<std::pair<std::string, std::string>> picker_rows(obs_source_t* source) {
    obs_properties_t* props = obs_source_properties(source);
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& property : obs_harness::describe(props)) {
        if (property.name == "pick") {
            rows = property.list_items;
        }
    }
    obs_properties_destroy(props);
    return rows;
}

bool lists_phone(obs_source_t* source) {
    auto rows = picker_rows(source);
    return std::find(rows.begin(), rows.end(), phone_row) != rows.end();
}

TEST_F(CablePlayback, APhoneOnTheCablePlaysWithoutAHub) {
    PhoneOnCable cable(true);
    ASSERT_TRUE(cable.ready());
    auto& [phone, mux] = cable;
    start_service(mux.open());

    OBSSourceAutoRelease source = play("cable", "phone-7");
    EXPECT_TRUE(advancing(watch_output(15s)));
    EXPECT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] phone-7: direct from Phone Seven over USB", 2s));
    EXPECT_TRUE(obs_harness::wait_for_log("[brannovale-camera] USB: iPhone SIM-7 plugged in", 1s));
    EXPECT_TRUE(mux.logged("Listen", 1s));
    EXPECT_TRUE(mux.logged("Connect device=7 port=14320", 1s));
    EXPECT_TRUE(phone.wait_for_line("admitted by Test Computer", 1s));
    EXPECT_EQ(obs_harness::count_log("phone-7: watching on Orvanta"), 0u);
    EXPECT_EQ(cable_threads(), 1u);
    EXPECT_EQ(obs_source_get_width(source), 640u);
    obs_harness::Obs::remove_source(source);
}

TEST_F(CablePlayback, APluggedPhoneIsListedUntilItIsUnplugged) {
    PhoneOnCable cable(false);
    ASSERT_TRUE(cable.ready());
    auto& [phone, mux] = cable;
    start_service(mux.open());
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", "http://127.0.0.1:9");
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "picker", settings, nullptr);

    EXPECT_FALSE(lists_phone(source)) << "not plugged in yet";
    ASSERT_TRUE(mux.plug(7));
    EXPECT_TRUE(eventually([&] { return lists_phone(source); }, 10s));
    // Nothing plays it over Wi-Fi, so the follower turns the dialled phone
    // away once it has learned which camera it is.
    EXPECT_TRUE(phone.wait_for_line("refused: HTTP/1.1 503 Service Unavailable", 1s));

    ASSERT_TRUE(mux.unplug(7));
    EXPECT_TRUE(eventually([&] { return !lists_phone(source); }, 5s));
    EXPECT_TRUE(obs_harness::wait_for_log("[brannovale-camera] USB: iPhone SIM-7 unplugged", 1s));
}

TEST_F(CablePlayback, APhoneOnWiFiMovesToTheCableWhenPluggedIn) {
    PhoneOnCable cable(false);
    ASSERT_TRUE(cable.ready());
    auto& [phone, mux] = cable;
    direct::BrowsedPhone on_network;
    on_network.name = "Phone Seven";
    on_network.id = "phone-7";
    on_network.address =
        direct::ipv4_address(INADDR_LOOPBACK, static_cast<std::uint16_t>(phone.port()));
    browse.set({on_network});
    start_service(mux.open());

    OBSSourceAutoRelease source = play("moving", "phone-7");
    ASSERT_TRUE(advancing(watch_output(10s)));
    ASSERT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] phone-7: direct from Phone Seven over Wi-Fi", 2s));

    ASSERT_TRUE(mux.plug(7));
    // The Wi-Fi connection (the phone's first) closes normally once the cable
    // connection (its second) has been admitted and carries the stream.
    EXPECT_TRUE(phone.wait_for_line("connection 1: close 1000", 10s));
    EXPECT_TRUE(phone.wait_for_line("connection 2: HubStats", 5s));
    EXPECT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] phone-7: direct from Phone Seven over USB", 5s));
    EXPECT_TRUE(advancing(watch_output(5s)));
    EXPECT_EQ(obs_harness::count_threads_named("brannovale-dire"), 1u) << "the same attempt";
    obs_harness::Obs::remove_source(source);
}

TEST_F(CablePlayback, WithoutAnOpenCallableNoCableIsFollowed) {
    PhoneOnCable cable(true);
    ASSERT_TRUE(cable.ready());
    auto& [phone, mux] = cable;
    start_service(std::nullopt);

    OBSSourceAutoRelease source = play("no cable", "phone-7");
    EXPECT_FALSE(lists_phone(source));
    // The worker asks for the camera about once a second meanwhile.
    EXPECT_FALSE(mux.logged("connection", 2500ms)) << "the multiplexer was never asked";
    EXPECT_EQ(cable_threads(), 0u);
    EXPECT_FALSE(direct::for_tests::following_cable(*service_));
    EXPECT_FALSE(phone.wait_for_line("admitted by", 100ms));
    obs_harness::Obs::remove_source(source);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_inproc_tests(argc, argv);
}
