// Waiting in tests for something another thread brings about.
#pragma once

#include <chrono>
#include <functional>

namespace obs_camera_plugin::testing {

// Asks `test` every 10 ms until it holds or `limit` has passed; its last answer.
bool eventually(const std::function<bool()>& test,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace obs_camera_plugin::testing
