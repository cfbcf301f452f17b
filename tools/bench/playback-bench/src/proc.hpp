// What the kernel tells about this process and the machine: thread names,
// the threads' CPU times together, the processor.
#pragma once

#include "core.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace playback_bench {

// Threads of this process whose name (as the kernel keeps it, at most 15
// characters) starts with `prefix`.
std::vector<pid_t> threads_named(std::string_view prefix);

// The sum over several threads; none when any has gone.
std::optional<std::uint64_t> threads_cpu_ns(const std::vector<pid_t>& tids);

// Microseconds of CLOCK_MONOTONIC: OBS's clock and the simulator's.
std::uint64_t monotonic_us();

// The processor thread `tid` of this process last ran on.
std::optional<int> thread_processor(pid_t tid);

// Lets thread `tid` of this process run on `processor` alone; false when the
// kernel refuses.
bool pin_thread(pid_t tid, int processor);

} // namespace playback_bench
