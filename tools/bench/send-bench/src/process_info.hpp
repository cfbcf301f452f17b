// What the kernel tells about this process and the machine: CPU time, the
// load average, the processor.
#pragma once

#include "bench_common/run_facts.hpp"

#include <cstdint>
#include <string>

namespace send_bench {

using bench_common::load_average;
using bench_common::machine_description;
using bench_common::now_text;
using bench_common::say;

// User plus system CPU time of the whole process (every thread), nanoseconds.
std::uint64_t process_cpu_ns();

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), nanoseconds.
std::uint64_t this_thread_cpu_ns();

} // namespace send_bench
