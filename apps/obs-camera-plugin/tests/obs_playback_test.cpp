// Live playback inside real libobs against the hub simulator: the picture in
// OBS's output is the simulator's, read back through its burned-in number.
#include "hub_sim.hpp"
#include "media_gen/frame_number.hpp"
#include "obs_fixture.hpp"
#include "obs_harness/threads.hpp"
#include "output_reading.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <obs.hpp>
#include <thread>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The two cameras differ in size, so the source's width alone tells which is playing: 640 or 480.
// With 30 pictures a second and keyint=30, a key frame comes once a second.
const std::string cam1 = "id=cam1,name=Platform A,codec=h264,size=640x360,fps=30,keyint=30";
const std::string cam2 = "id=cam2,name=Platform B,codec=h264,size=480x270,fps=30,keyint=30";

// Sets only the hub and the camera id; the other keys keep the source type's defaults, so sound
// and the timing log stay off unless a test adds them.
OBSDataAutoRelease camera_settings(const HubSim& hub, const std::string& camera) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "camera", camera.c_str());
    return settings;
}

TEST(Playback, ACameraPickedByIdPlaysLive) {
    HubSim hub({"--camera", cam1});
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "by id", camera_settings(hub, "cam1"));
    auto numbers = watch_output(10s);
    EXPECT_TRUE(advancing(numbers)) << numbers.size();
    // The width follows the picture being played, so 640 confirms that cam1's stream was decoded
    // at its full size.
    EXPECT_EQ(obs_source_get_width(source), 640u);
    // Polled rather than read once, as the status may change slightly later than the first picture
    // appears.
    EXPECT_TRUE(wait_until(2s, [&] { return status_of(source) == "Live"; }));
    EXPECT_TRUE(obs_harness::wait_for_log("[brannovale-camera] cam1: watching on Orvanta", 1s));
    obs_harness::Obs::remove_source(source);
}

TEST(Playback, ACameraPickedByRolePlaysAndTheTimingLogHasShownTimes) {
    // The simulator ties the role "main" to cam1 for this meet, day and platform. The settings
    // below name no camera, so pictures can appear only if the role was resolved from those
    // values.
    HubSim hub({"--camera", cam1, "--role", "meet=m1,day=d1,platform=p1,role=main,camera=cam1"});
    ASSERT_TRUE(hub.ready());
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "meet", "m1");
    obs_data_set_string(settings, "day", "d1");
    obs_data_set_string(settings, "platform", "p1");
    obs_data_set_string(settings, "role", "main");
    obs_data_set_bool(settings, "timing_log", true);
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "by role", settings);
    EXPECT_TRUE(advancing(watch_output(10s, 1500ms)));
    obs_harness::Obs::remove_source(source);
    source = nullptr;
    // Waits for the worker to end before its log is read; until then rows could still be on their
    // way to the file.
    ASSERT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));

    // The attempt's log file lies directly in the module's folder.
    std::filesystem::path folder = ObsEnvironment::config_root / "brannovale-camera";
    std::vector<std::filesystem::path> logs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The file name begins with the chosen role. Exactly one such file is expected below,
        // because a second would mean that playback had needed another attempt.
        if (entry.path().filename().string().rfind("main-", 0) == 0) {
            logs.push_back(entry.path());
        }
    }
    ASSERT_EQ(logs.size(), 1u);
    std::ifstream file(logs.front());
    std::string line;
    std::getline(file, line);
    // The two literals join into a single header line of ten columns. The order matters to the
    // loop below, which looks only at the last column, obs_frame_us.
    EXPECT_EQ(line, "epoch,seq,keyframe,bytes,capture_us,recv_us,decoded_us,due_us,shown_us,"
                    "obs_frame_us");
    int shown = 0;
    while (std::getline(file, line)) {
        // A row that ends in a comma has an empty obs_frame_us, so that picture got no OBS frame
        // time and is not counted.
        if (!line.empty() && line.back() != ',') {
            ++shown;
        }
    }
    // At 30 pictures a second a 1.5-second window holds about 45, so the bound leaves ample room
    // for pictures without a time.
    EXPECT_GT(shown, 10);
}

TEST(Playback, SoundFollowsOnAirAndReachesObs) {
    HubSim hub({"--camera", cam1 + ",sound=1"});
    ASSERT_TRUE(hub.ready());
    OBSDataAutoRelease settings = camera_settings(hub, "cam1");
    obs_data_set_bool(settings, "sound", true);
    // Created directly and not through add_source, so that it starts outside the scene and the
    // change to on air can be observed.
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "sound", settings, nullptr);
    // Atomic because libobs calls back from its audio thread while the test thread reads the
    // count.
    std::atomic<int> heard{0};
    // libobs takes a plain function pointer, so the lambda captures nothing and gets the counter
    // through param. Blocks without frames are not counted as sound.
    auto on_audio = [](void* param, obs_source_t*, const audio_data* audio, bool) {
        if (audio->frames > 0) {
            static_cast<std::atomic<int>*>(param)->fetch_add(1);
        }
    };
    obs_source_add_audio_capture_callback(source, on_audio, &heard);

    // Not in the program yet: off air, so the hub is told sound is not wanted.
    ASSERT_TRUE(obs_harness::wait_for_log("[brannovale-camera] cam1: watching on Orvanta", 10s));
    // Placing the source in the rendered scene is what puts it on air; nothing else changes
    // between the two states.
    obs_sceneitem_t* item = obs_scene_add(obs_harness::Obs::scene(), source);
    ASSERT_NE(item, nullptr);
    // Checked on both sides: the simulator prints that it received the request for sound, and the
    // module logs its own change to on air.
    EXPECT_TRUE(hub.wait_for_line("Sound wanted=1", 5s));
    EXPECT_TRUE(obs_harness::wait_for_log("[brannovale-camera] cam1: on air", 5s));
    EXPECT_TRUE(wait_until(5s, [&] { return heard.load() > 20; })) << heard.load();

    obs_sceneitem_remove(item);
    EXPECT_TRUE(hub.wait_for_line("Sound wanted=0", 5s));
    EXPECT_TRUE(obs_harness::wait_for_log("[brannovale-camera] cam1: off air", 5s));
    // Must come before the end of the test: the counter is declared after the source and so
    // destroyed before it, and a late callback would write to a dead variable.
    obs_source_remove_audio_capture_callback(source, on_audio, &heard);
}

TEST(Playback, ASequenceGapResumesAtTheNextKeyFrame) {
    // A loop of 120 pictures with a key frame every 30: after the gap at 10 the
    // picture freezes until the key frame at 30 and then moves on. The window
    // ends long before the loop comes round (4 s), and only the first pass is
    // judged, since the next pass legitimately shows 11 to 29.
    HubSim hub({"--camera", cam1, "--loop-seconds", "4", "--gap-after", "10"});
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "gap", camera_settings(hub, "cam1"));
    auto numbers = first_pass(watch_output(10s, 2000ms));
    // An empty list would satisfy the check for wrongly shown pictures without proving anything.
    ASSERT_FALSE(numbers.empty());
    bool frozen_then_resumed = false;
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        // Looks for neighbours on either side of the gap, such as 10 followed by 30. The
        // comparisons are loose because the output may miss a number, so 9 followed by 31 counts
        // too.
        if (numbers[i - 1] <= 10 && numbers[i] >= 30) {
            frozen_then_resumed = true;
        }
    }
    bool showed_between = std::any_of(numbers.begin(), numbers.end(),
                                      [](std::uint16_t n) { return n > 11 && n < 30; });
    EXPECT_TRUE(frozen_then_resumed);
    EXPECT_FALSE(showed_between) << "delta frames after the gap were shown";
    obs_harness::Obs::remove_source(source);
}

TEST(Playback, ANewStreamConfigurationRestartsDecoding) {
    HubSim hub({"--camera", cam1, "--reconfigure-after", "20"});
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "resize", camera_settings(hub, "cam1"));
    ASSERT_FALSE(watch_output(10s, 100ms).empty());
    // The stream starts at 640 wide, so reaching 320 shows that the new configuration took effect.
    EXPECT_TRUE(wait_until(5s, [&] { return obs_source_get_width(source) == 320u; }));
    // The width could change without decoding going on, so moving pictures are asked for again
    // after the switch.
    EXPECT_TRUE(advancing(watch_output(5s)));
    obs_harness::Obs::remove_source(source);
}

TEST(Playback, AVanishedHubBlanksTheSourceAndItRecoversByItself) {
    // Held by pointer so that the simulator can be stopped and a new one put in its place while
    // the source lives on.
    auto hub = std::make_unique<HubSim>(std::vector<std::string>{"--camera", cam1});
    ASSERT_TRUE(hub->ready());
    // Remembered because the source's settings contain the hub's address with this port; the
    // second simulator must listen there to be found again.
    int port = hub->port();
    OBSSourceAutoRelease source = obs_harness::Obs::add_source("brannovale_camera", "vanishing",
                                                               camera_settings(*hub, "cam1"));
    ASSERT_TRUE(advancing(watch_output(10s)));

    // The hub closes the watch as it goes: the attempt ends and the source blanks.
    hub->stop();
    EXPECT_TRUE(output_blank_within(3s));
    std::string status;
    EXPECT_TRUE(wait_until(3s, [&] {
        // Keeps the last status seen, so that a timeout reports what the source was showing
        // instead.
        status = status_of(source);
        return status == "Orvanta isn't answering";
    })) << status;
    // Retried every second, the same failure is logged once.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(obs_harness::count_log("[brannovale-camera] cam1: Connection refused"), 1u);

    hub = std::make_unique<HubSim>(std::vector<std::string>{"--camera", cam1}, port);
    ASSERT_TRUE(hub->ready());
    // The settings are not touched after the restart, so pictures can return only through the
    // worker's own retries.
    EXPECT_TRUE(advancing(watch_output(10s)));
    EXPECT_TRUE(wait_until(3s, [&] { return status_of(source) == "Live"; }));
    obs_harness::Obs::remove_source(source);
}

TEST(Playback, AStalledStreamBlanksAfterASecondAndComesBack) {
    HubSim hub({"--camera", cam1});
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "stall", camera_settings(hub, "cam1"));
    ASSERT_TRUE(advancing(watch_output(10s)));

    // Frozen, the hub keeps the connection open but sends nothing.
    hub.freeze();
    // Taken after the freeze, while the last picture may have arrived a little before it. The
    // lower bound of 900 ms instead of a full second allows for that.
    auto frozen = Clock::now();
    EXPECT_TRUE(output_blank_within(4s));
    EXPECT_GE(Clock::now() - frozen, 900ms) << "blanked before a second without pictures";
    hub.thaw();
    // The connection was never closed, so pictures have to come back after the blanking without a
    // new hub or new settings.
    EXPECT_TRUE(advancing(watch_output(5s)));
    obs_harness::Obs::remove_source(source);
}

TEST(Playback, ASettingsChangeSwitchesPromptlyAndDestroyReturnsPromptly) {
    HubSim hub({"--camera", cam1, "--camera", cam2});
    ASSERT_TRUE(hub.ready());
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "switch", camera_settings(hub, "cam1"));
    ASSERT_TRUE(advancing(watch_output(10s)));
    // Fixes the starting width, so that 480 below can only come from the switch.
    ASSERT_EQ(obs_source_get_width(source), 640u);

    obs_source_update(source, camera_settings(hub, "cam2"));
    auto changed = Clock::now();
    EXPECT_TRUE(wait_until(3s, [&] { return obs_source_get_width(source) == 480u; }));
    // Covers the whole change: leaving the first camera, connecting to the second and getting its
    // first picture through the decoder.
    auto switched = Clock::now() - changed;
    EXPECT_LT(switched, 2s);

    // Here the worker is stopped in the middle of live playback, whereas the module tests stop
    // idle workers and one blocked on a silent hub.
    auto destroying = Clock::now();
    obs_harness::Obs::remove_source(source);
    source = nullptr;
    EXPECT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));
    EXPECT_LT(Clock::now() - destroying, 900ms);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv);
}
