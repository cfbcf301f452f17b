#include "bench_common/cpu_time.hpp"

#include <ctime>

namespace bench_common {
namespace {

std::optional<std::uint64_t> read_clock(clockid_t clock) {
    timespec now{};
    if (::clock_gettime(clock, &now) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The kernel's CPU clock of one thread, by its id: the scheduler's count
// (CPUCLOCK_SCHED, 2) of that thread alone (CPUCLOCK_PERTHREAD_MASK, 4), with
// the id's complement above the three low bits, as glibc builds it for
// pthread_getcpuclockid. Taken by id because the threads measured (the
// module's, libobs's, the renderer's) are found in /proc, not made here.
clockid_t thread_clock(pid_t tid) {
    constexpr clockid_t SCHED = 2;
    constexpr clockid_t PER_THREAD = 4;
    return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | PER_THREAD | SCHED);
}

} // namespace

std::optional<std::uint64_t> process_cpu_ns() {
    return read_clock(CLOCK_PROCESS_CPUTIME_ID);
}

std::uint64_t this_thread_cpu_ns() {
    return read_clock(CLOCK_THREAD_CPUTIME_ID).value_or(0);
}

std::optional<std::uint64_t> thread_cpu_ns(pid_t tid) {
    if (tid <= 0) {
        return std::nullopt;
    }
    return read_clock(thread_clock(tid));
}

} // namespace bench_common
