// CPU time as every measurement reads it: the kernel's scheduler clocks, in
// nanoseconds (not clock ticks, which round a worker's 10 s window by 1 %).
#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace bench_common {

// The whole process, every thread (CLOCK_PROCESS_CPUTIME_ID).
std::optional<std::uint64_t> process_cpu_ns();

// The calling thread (CLOCK_THREAD_CPUTIME_ID); 0 when it cannot be read.
std::uint64_t this_thread_cpu_ns();

// Thread `tid` of this process, through its own CPU clock (the one
// pthread_getcpuclockid gives for a pthread); none once it has gone.
std::optional<std::uint64_t> thread_cpu_ns(pid_t tid);

} // namespace bench_common
