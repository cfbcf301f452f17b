/*
 * Runs a camera source until it is told to stop: each round reads the settings with their
 * generation, plays the camera, publishes the outcome, clears the stage and waits up to a second
 * before the next attempt. The generation ties a round to its settings; once it is no longer
 * current, status updates are dropped and the wait ends, so the next round starts with the new
 * settings.
 */
#include "camera/camera_input.hpp"

#include "base/lib.hpp"
#include "camera/play_camera.hpp"
#include "camera/status_publish.hpp"

#include <chrono>

namespace obs_camera_plugin {
namespace {

constexpr std::uint64_t live_for_us = 1'000'000;
constexpr std::uint64_t retry_after_us = 1'000'000;

bool live_now(const CameraStatus& state, std::uint64_t now_us) {
    return state.last_shown_us && now_us < *state.last_shown_us + live_for_us;
}

void wait_for_us(CameraSourceState& shared, std::uint64_t us) {
    shared.wait_until(camera_protocol::WakeSignal::Clock::now() + std::chrono::microseconds(us));
}

// Waits a second before the next attempt, keeping the live flag honest
// meanwhile; a settings change or stop ends the wait at once.
void wait_before_retry(CameraSourceState& shared, const Settings& settings,
                       std::uint64_t generation) {
    std::uint64_t deadline = shared.host().now_us() + retry_after_us;
    while (!shared.stopping() && shared.current(generation)) {
        std::uint64_t now = shared.host().now_us();
        if (now >= deadline) {
            return;
        }
        CameraStatus state =
            shared.with_status([](const CameraStatusCache& cache) { return cache.state; });
        bool live = live_now(state, now);
        if (live != state.live) {
            state.live = live;
            publish_camera_status(shared, settings, generation, state);
        }
        // Wakes early for the moment the live flag expires. Starting at 5000000 with a picture
        // last shown at 4400000, the first wait ends at 5400000, the flag is published as false,
        // and the second wait lasts until 6000000. The difference cannot wrap, as now is below
        // both limits.
        std::uint64_t until = deadline;
        if (live) {
            until = std::min(until, *state.last_shown_us + live_for_us);
        }
        wait_for_us(shared, until - now);
    }
}

} // namespace

// Holds its own shared_ptr, so the state lives as long as the loop runs.
void run_camera(std::shared_ptr<CameraSourceState> shared, std::filesystem::path config_dir) {
    std::string last;
    while (!shared->stopping()) {
        // Plain names rather than a structured binding, so that lambdas can
        // capture them with every compiler.
        const auto read = shared->settings();
        const Settings& settings = read.first;
        const std::uint64_t generation = read.second;
        std::optional<std::string> error;
        std::optional<CameraStatus> cached =
            shared->with_status([&](CameraStatusCache& view) -> std::optional<CameraStatus> {
                if (shared->stopping() || !shared->current(generation)) {
                    return std::nullopt;
                }
                view.scope_to(generation);
                return view.state;
            });
        // Empty when a stop or a settings change came after the read above; the round then skips
        // playing and the wait returns at once.
        if (cached) {
            CameraStatus state = *cached;
            // The cached picture time may come from an earlier attempt, so the flag is worked out
            // anew.
            state.live = live_now(state, shared->host().now_us());
            publish_camera_status(*shared, settings, generation, state);
            auto played = camera::play_camera(*shared, settings, generation, config_dir, state);
            if (!played) {
                state.unanswered = true;
                error = shown_name(settings) + ": " + played.error();
            }
            state.allow.reset();
            publish_camera_status(*shared, settings, generation, state);
        }
        shared->set_read_breaker(std::nullopt);
        shared->stage().clear();
        // A camera that keeps failing the same way is logged once, until a different error comes.
        if (error && *error != last) {
            shared->host().log(log_info, *error);
            last = *error;
        }
        shared->host().report_left_out(shown_name(settings));
        wait_before_retry(*shared, settings, generation);
    }
}

} // namespace obs_camera_plugin
