#include "camera_protocol/clock.hpp"

#include <time.h>

namespace camera_protocol {

namespace {

#ifdef __APPLE__
// CLOCK_MONOTONIC on macOS keeps counting during sleep; the uptime clock does not.
constexpr clockid_t PROTOCOL_CLOCK = CLOCK_UPTIME_RAW;
#else
// Linux's CLOCK_MONOTONIC already stops while the system is suspended.
constexpr clockid_t PROTOCOL_CLOCK = CLOCK_MONOTONIC;
#endif

} // namespace

std::uint64_t now_us() {
    timespec now{};
    clock_gettime(PROTOCOL_CLOCK, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

} // namespace camera_protocol
