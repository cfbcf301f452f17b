/*
 * Keeps the replay source connected: run_replay takes the current settings, runs one watch with
 * them, resets the status and stage when it ends, and tries again after a pause. It loops until
 * the source is stopping; changed settings cut the pause short.
 */
#include "replay/replay_input.hpp"

#include "base/lib.hpp"
#include "replay/session.hpp"
#include "replay/status.hpp"

#include <chrono>

namespace obs_camera_plugin {
namespace {

constexpr std::uint64_t retry_after_us = 1'000'000;

} // namespace

std::unique_ptr<ReplayInput> start_replay(std::shared_ptr<Host> host, hub::Target settings,
                                          std::uint64_t frame_interval_us) {
    return std::make_unique<ReplayInput>(
        std::move(host), std::move(settings), frame_interval_us, "brannovale-replay",
        [](std::shared_ptr<ReplaySourceState> shared) { run_replay(std::move(shared)); });
}

void run_replay(std::shared_ptr<ReplaySourceState> shared) {
    std::string last;
    while (!shared->stopping()) {
        // Settings and generation are read as a pair, and this copy keeps target valid for the
        // whole attempt.
        const auto read = shared->settings();
        const hub::Target& target = read.first;
        const std::uint64_t generation = read.second;
        bool scoped = shared->with_status(
            [&](const replay::ReplayStatusCache& view) { return view.generation == generation; });
        if (!scoped) {
            replay::publish_status(*shared, generation, replay::ReplayStatus::unanswered);
        }
        const std::string name =
            target.platform.empty() ? "replay" : "Platform " + target.platform + " replay";
        auto watched = replay::watch(*shared, target, generation, name);
        replay::publish_status(*shared, generation, replay::ReplayStatus::unanswered);
        shared->set_read_breaker(std::nullopt);
        // The clip went with its session, so its picture must not stay on screen.
        shared->stage().clear();
        if (!watched) {
            std::string error = name + ": " + watched.error();
            // An error equal to the last one logged is not logged again, which keeps retries from
            // filling the log.
            if (error != last) {
                shared->host().log(log_info, error);
                last = std::move(error);
            }
        }
        shared->host().report_left_out(name);
        // Fixed once, so waking early does not lengthen the pause.
        const auto deadline =
            camera_protocol::WakeSignal::Clock::now() + std::chrono::microseconds(retry_after_us);
        while (!shared->stopping() && shared->current(generation) &&
               camera_protocol::WakeSignal::Clock::now() < deadline) {
            shared->wait_until(deadline);
        }
    }
}

} // namespace obs_camera_plugin
