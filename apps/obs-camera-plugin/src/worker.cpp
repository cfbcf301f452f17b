#include "worker.hpp"

#include <chrono>

namespace obs_camera_plugin::worker {
namespace {

// Until playback attempts run here, the worker only waits to be stopped,
// looking at the stop flag at least once a second.
template <class S> void wait_for_stop(Shared<S>& shared) {
    while (!shared.stopping()) {
        shared.parker.park_until(Parker::Clock::now() + std::chrono::seconds(1));
    }
}

} // namespace

void run_camera(std::shared_ptr<CameraShared> shared, std::filesystem::path) {
    wait_for_stop(*shared);
}

void run_replay(std::shared_ptr<ReplayShared> shared) {
    wait_for_stop(*shared);
}

} // namespace obs_camera_plugin::worker
