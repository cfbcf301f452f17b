/*
 * Drives the worker thread behind each input source. For a camera, each round copies the settings
 * with their generation, publishes the state, plays until the stream ends or is interrupted, then
 * blanks the source and waits before trying again. The generation ties a round together: once it
 * is outdated, waits and connection attempts give up and the loop starts over with the new
 * settings. Replay sources only wait for the stop flag.
 */
#include "worker.hpp"

#include "camera_status.hpp"
#include "lib.hpp"
#include "output.hpp"
#include "source/watch.hpp"

#include <chrono>

namespace obs_camera_plugin::worker {
namespace {

constexpr std::uint64_t live_for_us = 1'000'000;
constexpr std::uint64_t retry_after_us = 1'000'000;

// A picture shown at 5,000,000 us counts as live up to 5,999,999 us; a source that has shown none
// is not live.
bool live_now(const hub::CameraState& state, std::uint64_t now_us) {
    return state.last_shown_us && now_us < *state.last_shown_us + live_for_us;
}

const std::string& shown_name(const Settings& settings) {
    return settings.role.empty() ? settings.camera : settings.role;
}

void park_for_us(Parker& parker, std::uint64_t us) {
    parker.park_until(Parker::Clock::now() + std::chrono::microseconds(us));
}

// Waits a second before the next attempt, keeping the live flag honest
// meanwhile; a settings change or stop ends the wait at once.
void wait_before_retry(CameraShared& shared, const Settings& settings, std::uint64_t generation) {
    // The deadline is fixed once, so early wakes of the parker do not lengthen the wait.
    std::uint64_t deadline = obs_now_us() + retry_after_us;
    while (!shared.stopping() && shared.current(generation)) {
        std::uint64_t now = obs_now_us();
        if (now >= deadline) {
            return;
        }
        hub::CameraState state =
            shared.with_properties([](const CameraProperties& view) { return view.state; });
        bool live = live_now(state, now);
        if (live != state.live) {
            state.live = live;
            publish_camera_status(shared, settings, generation, state);
        }
        std::uint64_t until = deadline;
        if (live) {
            // Wakes at the moment the live flag runs out: with a picture shown 400 ms ago, the
            // first park lasts 600 ms, the flag is then published as off, and a second park covers
            // the remaining 400 ms. Since live means `now` is before that moment, the subtraction
            // below cannot wrap.
            until = std::min(until, *state.last_shown_us + live_for_us);
        }
        park_for_us(shared.parker, until - now);
    }
}

} // namespace

template <class S>
hub::Result<std::optional<hub::Watch>> connect(Shared<S>& shared, const hub::Target& target,
                                               const std::string& url, std::uint64_t generation) {
    auto opened = hub::Watch::open(target, url);
    if (!opened) {
        return camera_protocol::unexpected(std::move(opened).error());
    }
    hub::Watch watch = std::move(opened).value();
    auto duplicate = watch.socket().duplicate();
    if (!duplicate) {
        return camera_protocol::unexpected(duplicate.error().message);
    }
    // Shutting down the duplicate also breaks reads on the watch's own socket, as both refer to
    // one connection.
    shared.read(std::move(duplicate).value());
    // A settings change or stop before the duplicate was registered could
    // not interrupt anything: look again now that it is.
    if (shared.stopping() || !shared.current(generation)) {
        // An empty optional is a success, so callers can tell an interruption from a hub that
        // failed.
        return std::optional<hub::Watch>();
    }
    return std::optional<hub::Watch>(std::move(watch));
}

// The template's body is visible only here, so both kinds of source are instantiated for callers
// elsewhere.
template hub::Result<std::optional<hub::Watch>> connect(CameraShared&, const hub::Target&,
                                                        const std::string&, std::uint64_t);
template hub::Result<std::optional<hub::Watch>> connect(ReplayShared&, const hub::Target&,
                                                        const std::string&, std::uint64_t);

void run_camera(std::shared_ptr<CameraShared> shared, std::filesystem::path config_dir) {
    std::string last;
    while (!shared->stopping()) {
        auto [settings, generation] = shared->settings();
        std::optional<std::string> error;
        std::optional<hub::CameraState> cached =
            shared->with_properties([&](CameraProperties& view) -> std::optional<hub::CameraState> {
                // Settings changed since the copy skip this attempt; the wait below then returns
                // at once and the next round takes the new ones.
                if (shared->stopping() || !shared->current(generation)) {
                    return std::nullopt;
                }
                view.scope_to(generation);
                return view.state;
            });
        if (cached) {
            hub::CameraState state = *cached;
            state.live = live_now(state, obs_now_us());
            publish_camera_status(*shared, settings, generation, state);
            auto played = source::watch(*shared, settings, generation, config_dir, state);
            if (!played) {
                state.unanswered = true;
                error = shown_name(settings) + ": " + played.error();
            }
            state.allow.reset();
            publish_camera_status(*shared, settings, generation, state);
        }
        shared->read(std::nullopt);
        shared->clear();
        // Retries failing with the same text log it once.
        if (error && *error != last) {
            log(log_info, *error);
            last = *error;
        }
        wait_before_retry(*shared, settings, generation);
    }
}

void run_replay(std::shared_ptr<ReplayShared> shared) {
    // Replay sessions are not played yet: the worker only waits to be
    // stopped, looking at the stop flag at least once a second.
    while (!shared->stopping()) {
        park_for_us(shared->parker, retry_after_us);
    }
}

} // namespace obs_camera_plugin::worker
