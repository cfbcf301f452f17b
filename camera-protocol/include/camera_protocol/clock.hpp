// The protocol clock: the one time base every party of a camera connection shares.
#pragma once

#include <cstdint>

namespace camera_protocol {

// Microseconds of the monotonic clock that stops while the computer sleeps, so
// that a sleep does not look like a stalled stream. Safe from any thread.
std::uint64_t now_us();

} // namespace camera_protocol
