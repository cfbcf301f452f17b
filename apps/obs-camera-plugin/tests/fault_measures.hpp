// What the fault tests measure of a camera source in real libobs: the longest
// run of its tick on OBS's video thread, the time its destroy takes, and the
// threads and descriptors of this process.
#pragma once

#include "output_reading.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <obs.hpp>
#include <string>

namespace obs_camera_plugin::testing {

// The longest tick of the source so far, through its "get_longest_tick"
// procedure; -1 when the source has none.
inline std::int64_t longest_tick_ns(obs_source_t* source) {
    calldata_t data;
    calldata_init(&data);
    std::int64_t ns = -1;
    if (proc_handler_call(obs_source_get_proc_handler(source), "get_longest_tick", &data)) {
        ns = calldata_int(&data, "ns");
    }
    calldata_free(&data);
    return ns;
}

// Whether OBS's output shows the simulator's pictures moving on within
// `timeout`: a stream that comes in bursts may freeze in one look and move in
// the next.
inline bool plays_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (advancing(watch_output(left))) {
            return true;
        }
    }
    return false;
}

inline double as_ms(std::chrono::nanoseconds took) {
    return std::chrono::duration<double, std::milli>(took).count();
}

struct Released {
    std::chrono::nanoseconds took{};
    bool destroyed = false; // OBS destroyed the source within that time
};

// Releases the test's reference to `source`, which must be the last one (the
// source is in no scene), and waits for OBS's destruction queue, where OBS
// destroys sources and with them the module's records. Says how long that
// took and whether the source was destroyed.
inline Released release_last(OBSSourceAutoRelease& source) {
    // Counted in a process-wide number: a source that outlives the call
    // still signals its destroy later.
    static std::atomic<std::uint64_t> destroys{0};
    auto on_destroy = [](void* data, calldata_t*) {
        static_cast<std::atomic<std::uint64_t>*>(data)->fetch_add(1);
    };
    signal_handler_connect(obs_source_get_signal_handler(source), "destroy", on_destroy, &destroys);
    const std::uint64_t before = destroys.load();
    const auto began = std::chrono::steady_clock::now();
    source = nullptr;
    obs_wait_for_destroy_queue();
    Released released;
    released.took = std::chrono::steady_clock::now() - began;
    released.destroyed = destroys.load() > before;
    return released;
}

// The entries of a folder such as /proc/self/task or /proc/self/fd.
inline std::size_t count_entries(const std::filesystem::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        ++count;
    }
    return count;
}

inline std::size_t thread_count() {
    return count_entries("/proc/self/task");
}
inline std::size_t descriptor_count() {
    return count_entries("/proc/self/fd");
}

} // namespace obs_camera_plugin::testing
