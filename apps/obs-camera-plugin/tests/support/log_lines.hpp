// A log callable for the direct service that keeps its lines for a test.
#pragma once

#include "direct/direct.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace obs_camera_plugin::testing {

class LogLines {
  public:
    LogLines() = default;
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Appends each line it is given; the object must outlive the callable.
    direct::LogFn fn();
    std::vector<std::string> all() const;
    bool has(const std::string& line) const;
    // Waits until at least `count` lines have come; false after `limit`.
    bool wait(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

  private:
    mutable std::mutex lines_lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

} // namespace obs_camera_plugin::testing
