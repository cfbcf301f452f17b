// What the kernel tells about this process and the machine: thread names and
// CPU times, the load average, the processor.
#pragma once

#include "bench_common/run_facts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace playback_bench {

using bench_common::load_average;
using bench_common::machine_description;
using bench_common::now_text;
using bench_common::say;

// Threads of this process whose name (as the kernel keeps it, at most 15
// characters) starts with `prefix`.
std::vector<pid_t> threads_named(std::string_view prefix);

// CPU time of one thread of this process in nanoseconds: from
// /proc/self/task/<tid>/schedstat, or, where the kernel keeps none, user plus
// system time from its stat (clock-tick resolution).
std::optional<std::uint64_t> thread_cpu_ns(pid_t tid);

// The sum over several threads; none when any has gone.
std::optional<std::uint64_t> threads_cpu_ns(const std::vector<pid_t>& tids);

// User plus system CPU time of the whole process, nanoseconds.
std::optional<std::uint64_t> process_cpu_ns();

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), nanoseconds.
std::uint64_t this_thread_cpu_ns();

// Microseconds of CLOCK_MONOTONIC: OBS's clock and the simulator's.
std::uint64_t monotonic_us();

// The processor thread `tid` of this process last ran on.
std::optional<int> thread_processor(pid_t tid);

// Lets thread `tid` of this process run on `processor` alone; false when the
// kernel refuses.
bool pin_thread(pid_t tid, int processor);

// The one-minute load average as a number.
double load_one_minute();

} // namespace playback_bench
