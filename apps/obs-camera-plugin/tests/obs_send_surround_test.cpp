// The send filter in an OBS whose sound is 5.1: what it sends is stereo, the
// front left and right channels of the source.
#include "obs/camera_id.hpp"
#include "obs_fixture.hpp"
#include "send_fixture.hpp"
#include "tone_listener.hpp"

#include <obs.hpp>
#include <string>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

TEST(SendSurround, SendsTheFrontLeftAndRightOfA51Setup) {
    obs_audio_info audio{};
    ASSERT_TRUE(obs_get_audio_info(&audio));
    ASSERT_EQ(audio.speakers, SPEAKERS_5POINT1);
    LoggedHub hub("hub-sim-9");
    ASSERT_TRUE(hub.ready());
    // The test camera's tone is stereo; OBS places it front left and right,
    // and leaves the other four channels silent.
    OBSSourceAutoRelease parent = add_test_camera("surround");
    OBSSourceAutoRelease filter = add_sending_filter(parent, hub);

    ASSERT_TRUE(wait_until(20s, [&] { return hub.sound_frames() >= 10; }));
    const auto setups = hub.log("stream_config");
    ASSERT_FALSE(setups.empty());
    EXPECT_TRUE(setups.back().text.ends_with(" 48000/2")) << setups.back().text;

    // Played back here (in 5.1 again), both front channels hold the tone.
    OBSDataAutoRelease watch = obs_data_create();
    obs_data_set_string(watch, "hub", hub.hub().c_str());
    obs_data_set_string(watch, "camera", camera_id_of(parent).c_str());
    obs_data_set_bool(watch, "sound", true);
    OBSSourceAutoRelease camera = obs_harness::Obs::add_source("brannovale_camera", "heard", watch);
    Listener left(camera, 0);
    Listener right(camera, 1);
    ASSERT_TRUE(wait_until(20s, [&] { return status_of(camera) == "Live"; })) << status_of(camera);
    ASSERT_TRUE(wait_until(20s, [&] { return left.full() && right.full(); }));
    // Most blocks: a machine under load may drop or stretch some sound.
    EXPECT_GT(tone_share(left.samples()), 0.6);
    EXPECT_GT(tone_share(right.samples()), 0.6);

    obs_harness::Obs::remove_source(camera);
    obs_source_filter_remove(parent, filter);
    filter = nullptr;
    obs_harness::Obs::remove_source(parent);
    EXPECT_TRUE(
        wait_until(5s, [] { return obs_harness::count_threads_named("brannovale-send") == 0; }));
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv, {{"BRANNOVALE_CAMERA_CABLE", "0"}},
                                                     SPEAKERS_5POINT1);
}
