// What a measurement run records about where and when it ran, so that its
// figures can be read against the machine's load.
#pragma once

#include <string>

namespace bench_common {

// The first three fields of /proc/loadavg, "1.02 0.80 0.55"; "unknown" when
// it cannot be read.
std::string load_average();

// "Intel(R) ... (2 processors)".
std::string machine_description();

// The local time, "2026-12-16 20:01:00 UTC".
std::string now_text();

// Prints one progress line to standard output, after the load average.
void say(const std::string& text);

} // namespace bench_common
