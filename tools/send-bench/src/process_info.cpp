/*
 * Reads CPU clocks, /proc files and the local time for the benchmark's figures and heading. The
 * two CPU readings are running totals, so the cost of a span is the difference between a reading
 * at its start and one at its end. Failures give 0 or a placeholder text instead of an error.
 */
#include "process_info.hpp"

#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace send_bench {

std::uint64_t process_cpu_ns() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    // timeval counts microseconds, so the result moves in steps of 1,000 ns. Widening before the
    // multiplication keeps the product in 64 bits.
    auto ns = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000 +
               static_cast<std::uint64_t>(t.tv_usec) * 1'000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Must be called on the very thread being measured; another thread's time can't be read this way.
std::uint64_t this_thread_cpu_ns() {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec);
}

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) {
        return "unknown";
    }
    return one + " " + five + " " + fifteen;
}

std::string machine_description() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            // Skips the colon and the space after it. The length check keeps substr from throwing
            // on a line that ends at the colon.
            if (colon != std::string::npos && colon + 2 <= line.size()) {
                model = line.substr(colon + 2);
            }
            break;
        }
    }
    return model + " (" + std::to_string(std::thread::hardware_concurrency()) + " processors)";
}

std::string now_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

} // namespace send_bench
