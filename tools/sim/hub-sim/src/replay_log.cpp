/*
 * Writes replay events to a CSV file; create_if_named() opens it and writes the header before
 * handing the log out, so event() can count on an open file.
 */
#include "replay_log.hpp"

#include "camera_protocol/clock.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace hub_sim {

media_gen::Result<std::unique_ptr<ReplayLog>> ReplayLog::create_if_named(const std::string& path) {
    if (path.empty()) {
        // Having no log counts as success, so callers must check for null before they call
        // event().
        return std::unique_ptr<ReplayLog>();
    }
    auto log = std::make_unique<ReplayLog>();
    log->file_.reset(std::fopen(path.c_str(), "w"));
    if (!log->file_) {
        return media_gen::failure("cannot write " + path + ": " + std::strerror(errno));
    }
    std::fputs("time_us,viewer,event,task\n", log->file_.get());
    std::fflush(log->file_.get());
    return log;
}

void ReplayLog::event(std::uint64_t viewer, std::string_view event, std::uint32_t task) {
    std::lock_guard lock(mutex_);
    // Taken under the lock, so the lines are in time order.
    const std::uint64_t now = camera_protocol::now_us();
    // A string_view need not end in a zero byte, so its length goes along as the precision, which
    // printf takes as an int.
    std::fprintf(file_.get(), "%" PRIu64 ",%" PRIu64 ",%.*s,%" PRIu32 "\n", now, viewer,
                 static_cast<int>(event.size()), event.data(), task);
    std::fflush(file_.get());
}

} // namespace hub_sim
