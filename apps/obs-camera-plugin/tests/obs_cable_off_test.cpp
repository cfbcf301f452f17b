// The built module with BRANNOVALE_CAMERA_CABLE=0 while a multiplexer with a
// phone plugged in is where USBMUXD_SOCKET_ADDRESS points: no phone on a
// cable is followed, listed or dialled.
#include "obs_fixture.hpp"
#include "obs_harness/threads.hpp"
#include "usbmux_sim.hpp"

#include <chrono>
#include <memory>
#include <obs.hpp>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

// Set up before libobs starts, so that its address is in the environment
// when the module loads.
std::unique_ptr<UsbmuxSim> multiplexer;

class MultiplexerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        multiplexer = std::make_unique<UsbmuxSim>(
            std::vector<std::string>{"--phone", "serial=SIM-7,device=7,port=14320,attached=1"});
        setenv("USBMUXD_SOCKET_ADDRESS", multiplexer->address().c_str(), 1);
    }
    void TearDown() override { multiplexer.reset(); }
};

TEST(CableOff, NoPhoneOnTheCableIsFollowed) {
    ASSERT_NE(multiplexer, nullptr);
    ASSERT_TRUE(multiplexer->ready());
    EXPECT_TRUE(obs_harness::wait_for_log(
        "[brannovale-camera] BRANNOVALE_CAMERA_CABLE=0: Direct to OBS does not follow phones on "
        "a cable",
        1s));

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", "http://127.0.0.1:9");
    obs_data_set_string(settings, "camera", "phone-7");
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "cable off", settings);
    ASSERT_TRUE(source);
    // The properties view looks for phones; the worker asks for the camera
    // about once a second meanwhile.
    obs_properties_t* props = obs_source_properties(source);
    for (const auto& property : obs_harness::describe(props)) {
        if (property.name == "pick") {
            for (const auto& [label, value] : property.list_items) {
                EXPECT_EQ(label.find("(direct)"), std::string::npos) << label;
            }
        }
    }
    obs_properties_destroy(props);

    EXPECT_FALSE(multiplexer->logged("connection", 2500ms)) << "the multiplexer was never asked";
    EXPECT_EQ(obs_harness::count_threads_named("brannovale-cabl"), 0u);
    EXPECT_EQ(obs_harness::count_threads_named("camera-usb-dial"), 0u);
    obs_harness::Obs::remove_source(source);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    using namespace obs_camera_plugin::testing;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new MultiplexerEnvironment());
    ::testing::AddGlobalTestEnvironment(new ObsEnvironment(
        std::vector<std::pair<std::string, std::string>>{{"BRANNOVALE_CAMERA_CABLE", "0"}}));
    return RUN_ALL_TESTS();
}
