// What the worker publishes reaches an open properties view: tested on real
// libobs sources whose records this program can reach.
#include "base/lib.hpp"
#include "camera/status_publish.hpp"
#include "fake_watch_server.hpp"
#include "inproc_fixture.hpp"
#include "obs/input_record.hpp"
#include "obs_harness/harness.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <obs.hpp>
#include <thread>

namespace obs_camera_plugin {
namespace {

// A camera source whose worker sits quietly on a silent hub, so that only
// what a test publishes changes its status.
struct Watched {
    testing::SilentWatchServer hub;
    OBSSourceAutoRelease source;
    CameraSourceState* shared;
    std::atomic<int> refreshed{0};
    OBSSignal signal;

    explicit Watched(const char* name)
        : source(create(name, hub.hub())),
          shared(&static_cast<CameraRecord*>(obs_obj_get_data(source))->input->shared()),
          signal(obs_source_get_signal_handler(source), "update_properties", on_refresh, this) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (hub.accepted() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A fatal assertion can't be used in a constructor, so a failure is recorded here and the
        // test carries on.
        EXPECT_EQ(hub.accepted(), 1u);
        // Past the worker's own publication after connecting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // The caller receives the new reference, and the source member takes it over and releases it.
    static obs_source_t* create(const char* name, const std::string& hub) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", hub.c_str());
        obs_data_set_string(settings, "camera", "abc");
        return obs_source_create("brannovale_camera", name, settings, nullptr);
    }

    // The data pointer is the Watched itself, so the object must stay where it was built while the
    // signal is connected.
    static void on_refresh(void* data, calldata_t*) {
        static_cast<Watched*>(data)->refreshed.fetch_add(1);
    }

    std::string status() {
        // The view is built for its effect on the settings and thrown away at once; the status is
        // read afterwards. The text is copied into the returned string before the settings are
        // released.
        obs_properties_destroy(obs_source_properties(source));
        OBSDataAutoRelease settings = obs_source_get_settings(source);
        return obs_data_get_string(settings, "status");
    }
};

TEST(PublishCameraStatus, RefreshesTheViewOnlyWhenTheLineChanges) {
    Watched camera("publish");
    // Plain names rather than a structured binding, so that the lambda can
    // capture them with every compiler.
    auto read = camera.shared->settings();
    Settings& current = read.first;
    const std::uint64_t generation = read.second;

    // Rebuilds are paced to one a second, so one that follows the worker's
    // own publication comes with a later frame tick: the count is read once a
    // rebuild came, or once a pacing interval and more has passed without one.
    auto refreshes = [&](const CameraStatus& state) {
        int before = camera.refreshed.load();
        publish_camera_status(*camera.shared, current, generation, state);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (camera.refreshed.load() == before && std::chrono::steady_clock::now() < deadline) {
            if (std::chrono::steady_clock::now() >= quiet_until) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return camera.refreshed.load() - before;
    };
    CameraStatus live;
    live.live = true;
    EXPECT_EQ(refreshes(live), 1);
    EXPECT_EQ(camera.status(), "Live");
    EXPECT_EQ(refreshes(live), 0) << "the same line is not redrawn";

    CameraStatus waiting;
    waiting.allow = std::make_shared<const std::string>("Pixel 8");
    EXPECT_EQ(refreshes(waiting), 1);
    EXPECT_EQ(camera.status(), "Waiting for Allow on Pixel 8");
}

TEST(PublishCameraStatus, IgnoresAnOlderGeneration) {
    Watched camera("stale");
    auto [old_settings, old_generation] = camera.shared->settings();
    Settings second = old_settings;
    second.camera = "two";
    camera.shared->set(second);

    CameraStatus live;
    live.live = true;
    publish_camera_status(*camera.shared, old_settings, old_generation, live);
    EXPECT_NE(camera.status(), "Live");
}

TEST(SharedSettings, UnchangedSettingsKeepTheGeneration) {
    Watched camera("generation");
    Settings settings;
    settings.role = "main";
    camera.shared->set(settings);
    // Read after the first set, because that call may itself have changed the generation. From
    // here the same settings add 0 and one changed field adds 1.
    std::uint64_t generation = camera.shared->generation();
    camera.shared->set(settings);
    EXPECT_EQ(camera.shared->generation(), generation);
    settings.sound = true;
    camera.shared->set(settings);
    EXPECT_EQ(camera.shared->generation(), generation + 1);
}

TEST(SharedSettings, InterruptBreaksABlockedRead) {
    Watched camera("interrupt");
    auto listener = camera_protocol::Listener::tcp_loopback().value();
    auto client = camera_protocol::Socket::connect_tcp(
                      camera_protocol::resolve("127.0.0.1:" + std::to_string(listener.port()))
                          .value()
                          .front(),
                      std::chrono::seconds(1))
                      .value();
    auto peer = listener.accept(std::chrono::seconds(1)).value();
    camera.shared->set_read_breaker(client.duplicate().value());

    std::thread reader([&] {
        std::uint8_t byte;
        auto got = client.read_some({&byte, 1});
        EXPECT_TRUE(!got || *got == 0);
    });
    Settings changed;
    changed.camera = "other";
    camera.shared->set(changed); // a settings change interrupts the worker's read
    reader.join();
}

} // namespace
} // namespace obs_camera_plugin

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_inproc_tests(argc, argv);
}
