/*
 * Collects log lines under one lock and wakes waiting tests as each arrives.
 */
#include "log_lines.hpp"

#include <algorithm>

namespace obs_camera_plugin::testing {

direct::LogFn LogLines::fn() {
    return [this](const std::string& text) {
        {
            std::lock_guard guard(lines_lock_);
            lines_.push_back(text);
        }
        // Notified after the lock is released, so a woken waiter can take it at once.
        changed_.notify_all();
    };
}

std::vector<std::string> LogLines::all() const {
    std::lock_guard guard(lines_lock_);
    return lines_;
}

bool LogLines::has(const std::string& line) const {
    std::lock_guard guard(lines_lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool LogLines::wait(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock guard(lines_lock_);
    // The count is checked before sleeping, so lines that came earlier count too.
    return changed_.wait_for(guard, limit, [&] { return lines_.size() >= count; });
}

} // namespace obs_camera_plugin::testing
