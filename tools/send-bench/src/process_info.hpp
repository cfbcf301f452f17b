// What the kernel tells about this process and the machine: CPU time, the
// load average, the processor.
#pragma once

#include <cstdint>
#include <string>

namespace send_bench {

// User plus system CPU time of the whole process (every thread), nanoseconds.
std::uint64_t process_cpu_ns();

// CPU time of the calling thread (CLOCK_THREAD_CPUTIME_ID), nanoseconds.
std::uint64_t this_thread_cpu_ns();

// The first three fields of /proc/loadavg, "1.02 0.80 0.55".
std::string load_average();

// "Intel(R) ... (2 processors)".
std::string machine_description();

// The local time, "2026-12-16 20:01:00 UTC".
std::string now_text();

} // namespace send_bench
