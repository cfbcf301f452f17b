/*
 * Replaces the libobs log handler with one that prints each message to stderr and keeps it in a
 * list that callers can copy, search or wait on. One mutex guards the list, and the handler wakes
 * waiters after appending. Nothing removes lines, so counts and waits also see messages from
 * before the call.
 */
#include "obs_harness/log_capture.hpp"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <util/base.h>

namespace obs_harness {
namespace {

std::mutex log_lock;
std::condition_variable logged;
std::vector<LogLine> lines;

void handle(int level, const char* format, va_list args, void*) {
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second pass.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    std::fprintf(stderr, "[obs %d] %s\n", level, text.c_str());
    {
        std::lock_guard guard(log_lock);
        lines.push_back({level, std::move(text)});
    }
    logged.notify_all();
}

} // namespace

void capture_log() {
    base_set_log_handler(handle, nullptr);
}

std::vector<LogLine> log_lines() {
    std::lock_guard guard(log_lock);
    return lines;
}

std::size_t count_log(const std::string& fragment) {
    std::lock_guard guard(log_lock);
    std::size_t count = 0;
    for (const LogLine& line : lines) {
        count += line.text.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool wait_for_log(const std::string& fragment, std::chrono::milliseconds timeout) {
    std::unique_lock guard(log_lock);
    // The predicate runs before the first sleep, so a line already logged returns true at once.
    return logged.wait_for(guard, timeout, [&] {
        for (const LogLine& line : lines) {
            if (line.text.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

} // namespace obs_harness
