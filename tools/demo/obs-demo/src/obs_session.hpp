// What every demo run needs of OBS: libobs started headless with the module
// loaded and shut down at the end however the run ends, the source's status
// line, and bounded waits.
#pragma once

#include "obs_harness/harness.hpp"
#include "options.hpp"

#include <chrono>
#include <filesystem>
#include <obs.hpp>
#include <optional>
#include <string>
#include <thread>

namespace obs_demo {

class ObsRunning {
  public:
    ObsRunning() = default;
    ObsRunning(const ObsRunning&) = delete;
    ObsRunning& operator=(const ObsRunning&) = delete;
    ~ObsRunning() { stop(); }
    // Starts libobs with the demo's canvas and loads the module; says so.
    std::optional<std::string> start(const Options& options, const std::filesystem::path& config);
    void stop();
};

using obs_harness::status_of;

// Polls `done` every 20 ms for at most `timeout`.
template <class Done> bool wait_until(std::chrono::milliseconds timeout, const Done& done) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace obs_demo
