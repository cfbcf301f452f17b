// What a camera playback keeps on the status line from one attempt to the
// next: each attempt starts from the state the last one published, as the
// worker does.
#include "camera/live_state.hpp"
#include "camera/status_publish.hpp"
#include "support/recording_host.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace obs_camera_plugin::camera {
namespace {

constexpr std::uint64_t SECOND_US = 1'000'000;

struct Source {
    std::shared_ptr<testing::RecordingHost> host = std::make_shared<testing::RecordingHost>();
    Settings settings = [] {
        Settings chosen;
        chosen.camera = "phone-7";
        return chosen;
    }();
    CameraSourceState shared{host, settings, 16'667};

    // What the worker hands the next attempt: the state last published.
    CameraStatus cached() {
        return shared.with_status([](const CameraStatusCache& cache) { return cache.state; });
    }
    std::string line() {
        return shared.with_status([](const CameraStatusCache& cache) { return cache.text; });
    }
};

direct::DirectStatus ended(const char* reason) {
    return direct::DirectStatus::Ended{std::make_shared<const std::string>(reason)};
}

TEST(LiveState, APhonesClosingReasonStaysThroughLaterAttemptsUntilAPictureIsShown) {
    Source source;
    const std::uint64_t shown_at = 50 * SECOND_US;
    {
        // The phone streamed, then closed with a reason.
        CameraStatus state = source.cached();
        LiveState live(source.shared, source.settings, 0, state);
        live.publish(shown_at, shown_at, direct::DirectStatus::Streaming{});
        EXPECT_EQ(source.line(), "Live");
        state.direct(ended("the phone went to sleep"));
        // The attempt's end, and the worker's publication after it.
        live.update(shown_at + SECOND_US / 2, shown_at);
        publish_camera_status(source.shared, source.settings, 0, state);
    }
    // Two more attempts reach the phone again, and no picture comes yet.
    for (std::uint64_t attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        CameraStatus state = source.cached();
        LiveState live(source.shared, source.settings, 0, state);
        const std::uint64_t now = shown_at + attempt * 2 * SECOND_US;
        live.publish(now, std::nullopt, direct::DirectStatus::Waiting{});
        live.publish(now + 1, std::nullopt, std::nullopt);
        EXPECT_EQ(source.line(), "the phone went to sleep");
        EXPECT_EQ(state.last_shown_us, shown_at);
    }
    // A picture shown again replaces the reason.
    CameraStatus state = source.cached();
    LiveState live(source.shared, source.settings, 0, state);
    const std::uint64_t again = shown_at + 10 * SECOND_US;
    live.publish(again, again, std::nullopt);
    EXPECT_EQ(source.line(), "Live");
    EXPECT_FALSE(state.message);
}

} // namespace
} // namespace obs_camera_plugin::camera
