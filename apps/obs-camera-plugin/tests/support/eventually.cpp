/*
 * Polls a condition on the caller's thread, sleeping between tries.
 */
#include "eventually.hpp"

#include <thread>

namespace obs_camera_plugin::testing {

bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (test()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more try after the deadline, so a zero limit still asks once.
    return test();
}

} // namespace obs_camera_plugin::testing
