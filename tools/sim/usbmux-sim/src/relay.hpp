// After a successful Connect the client's connection carries the phone's
// stream unchanged: bytes are copied both ways until either side closes.
#pragma once

#include "camera_protocol/socket.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace usbmux_sim {

struct RelayEnd {
    std::uint64_t to_phone = 0;   // bytes the client sent
    std::uint64_t from_phone = 0; // bytes the phone sent
    std::string why;              // "the client closed", "the phone closed", ...
};

// Copies until a side closes or fails, or `stop()` (asked at least every
// 100 ms) says so; then both connections are shut down, so that each peer
// sees the end.
RelayEnd relay(camera_protocol::Socket& client, camera_protocol::Socket& phone,
               const std::function<bool()>& stop);

} // namespace usbmux_sim
