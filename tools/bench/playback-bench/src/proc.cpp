/*
 * Finds this process's threads by name through Linux's /proc, adds up their processor time, and
 * reads or sets the processor they run on. Threads can end at any moment, so a failed read is an
 * expected result: it gives an empty optional or skips the thread, and does not throw.
 */
#include "proc.hpp"

#include <sched.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace playback_bench {
namespace {

std::optional<std::string> read_first_line(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    // A file that can't be opened and one with no line at all give the same empty result.
    if (!file || !std::getline(file, line)) {
        return std::nullopt;
    }
    return line;
}

// A whole number that is the whole of `text`.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects "12a", "-1" and numbers too big for 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Field `number` of a stat line (1 is the id, 2 the name), as a whole number.
std::optional<std::uint64_t> stat_field(const std::string& line, int number) {
    // The name in parentheses may hold spaces: fields are counted after it.
    auto close = line.rfind(')');
    // The last parenthesis is the one wanted, as the name may hold some itself: in "7 (a) b) S 1"
    // field 3 is "S" and field 4 is 1.
    if (close == std::string::npos || number < 3) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int at = 3; fields >> field; ++at) {
        if (at == number) {
            return whole_number(field);
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<pid_t> threads_named(std::string_view prefix) {
    std::vector<pid_t> found;
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) {
        return found;
    }
    // Stepped with an error code: a failing step ends the listing instead of throwing.
    for (; tasks != std::filesystem::directory_iterator() && !error; tasks.increment(error)) {
        const std::filesystem::path& task = tasks->path();
        auto name = read_first_line(task / "comm");
        // Matches at the start of the name only. Linux cuts thread names to 15 characters, so a
        // longer prefix finds nothing. A thread that ended since the listing has no name to read
        // and is skipped.
        if (!name || name->rfind(prefix, 0) != 0) {
            continue;
        }
        std::string id = task.filename().string();
        pid_t tid = 0;
        auto [end, parse_error] = std::from_chars(id.data(), id.data() + id.size(), tid);
        if (parse_error == std::errc() && end == id.data() + id.size()) {
            found.push_back(tid);
        }
    }
    return found;
}

std::optional<std::uint64_t> threads_cpu_ns(const std::vector<pid_t>& tids) {
    std::uint64_t sum = 0;
    for (pid_t tid : tids) {
        auto cpu = thread_cpu_ns(tid);
        if (!cpu) {
            // One unreadable thread voids the sum, which would otherwise be too low without a sign
            // of it. An empty list gives 0.
            return std::nullopt;
        }
        sum += *cpu;
    }
    return sum;
}

std::uint64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Rounded down: 2 s and 1,500 ns give 2,000,001.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

std::optional<int> thread_processor(pid_t tid) {
    auto line = read_first_line("/proc/self/task/" + std::to_string(tid) + "/stat");
    if (!line) {
        return std::nullopt;
    }
    // Field 39: the processor it last ran on.
    auto processor = stat_field(*line, 39);
    // Keeps the result within what pin_thread accepts. It is a snapshot; an unpinned thread may
    // move right after.
    if (!processor || *processor >= CPU_SETSIZE) {
        return std::nullopt;
    }
    return static_cast<int>(*processor);
}

bool pin_thread(pid_t tid, int processor) {
    // A cpu_set_t has room only for 0 to CPU_SETSIZE - 1.
    if (processor < 0 || processor >= CPU_SETSIZE) {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    // Replaces the thread's whole set of allowed processors; false when the system refuses, for
    // instance because the thread has ended.
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

} // namespace playback_bench
