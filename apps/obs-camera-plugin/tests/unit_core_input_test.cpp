// A source's input and its worker thread: what stopping breaks, and a worker
// thread the system refuses.
#include "camera/camera_input.hpp"
#include "core/open_watch.hpp"
#include "fake_watch_server.hpp"
#include "support/recording_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace obs_camera_plugin {
namespace {

using namespace std::chrono_literals;
namespace wire = camera_protocol::wire;

Settings watching(const std::string& hub) {
    Settings settings;
    settings.hub = hub;
    settings.camera = "abc";
    settings.sound = true;
    return settings;
}

// What a worker that writes to a hub which never reads went through.
struct Writer {
    std::atomic<bool> full{false}; // the next write has to wait for room
    std::optional<std::string> opened_error;
    std::optional<std::string> write_error; // how the write that waited ended
};

// The source's worker sends Sound messages to a hub that never reads, until
// a write must wait; then the source is destroyed. The write must be broken
// by the stop, not left to end at the watch's write time-out.
TEST(SourceInput, DestroyBreaksAWriteBlockedOnAHubThatStoppedReading) {
    testing::SilentWatchServer hub;
    auto host = std::make_shared<testing::RecordingHost>();
    auto writer = std::make_shared<Writer>();
    auto input = std::make_unique<CameraInput>(
        host, watching(hub.hub()), 16'667, "test-writer",
        [writer](std::shared_ptr<CameraSourceState> shared) {
            const auto read = shared->settings();
            auto url = read.first.watch_url(true);
            if (!url) {
                writer->opened_error = url.error();
                writer->full.store(true);
                return;
            }
            auto opened = open_watch(*shared, read.first, *url, read.second);
            if (!opened || !*opened) {
                writer->opened_error = opened ? "stopped" : opened.error();
                writer->full.store(true);
                return;
            }
            hub::Watch& watch = **opened;
            // Until a write fails: the stop must break the one that waits.
            for (bool on = true;; on = !on) {
                if (watch.socket().write_would_wait()) {
                    writer->full.store(true);
                }
                auto told = watch.tell(wire::ViewerToHub{wire::Sound{on}});
                if (!told) {
                    if (writer->full.load()) {
                        writer->write_error = told.error();
                    }
                    return;
                }
            }
        });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!writer->full.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(writer->full.load()) << "the hub's buffers never filled";
    input.reset(); // stops and joins the worker
    ASSERT_FALSE(writer->opened_error) << *writer->opened_error;
    ASSERT_TRUE(writer->write_error) << "the worker left without a broken write";
    // A write left to run out its time-out ends with "would block".
    EXPECT_EQ(writer->write_error->find(std::strerror(EAGAIN)), std::string::npos)
        << *writer->write_error;
}

// Makes every thread started from now on ask for more stack than there is
// address space, so that the system refuses it; the default comes back after.
class RefusedThreads {
  public:
    RefusedThreads() {
        EXPECT_EQ(pthread_getattr_default_np(&saved_), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        EXPECT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 62), 0);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
        pthread_attr_destroy(&huge);
    }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;
    ~RefusedThreads() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }

  private:
    pthread_attr_t saved_;
};

TEST(SourceInput, AWorkerThreadThatCannotStartIsLoggedAndTheSourceStaysBlank) {
    auto host = std::make_shared<testing::RecordingHost>();
    std::atomic<bool> ran{false};
    std::unique_ptr<CameraInput> input;
    {
        RefusedThreads refused;
        input = std::make_unique<CameraInput>(
            host, watching("http://127.0.0.1:9"), 16'667, "test-refused",
            [&](std::shared_ptr<CameraSourceState>) { ran.store(true); });
    }
    const auto lines = host->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, log_error);
    EXPECT_TRUE(lines[0].second.starts_with("could not start: ")) << lines[0].second;
    EXPECT_GT(lines[0].second.size(), std::strlen("could not start: "));
    // The source takes its callbacks without a worker, and goes at once.
    input->update(watching("http://127.0.0.1:10"));
    input->set_active(true);
    input->tick(1'000'000'000, 16'666'667);
    EXPECT_TRUE(host->shown().empty());
    input.reset();
    EXPECT_FALSE(ran.load());
}

} // namespace
} // namespace obs_camera_plugin
