// What the simulator needs from a client's request: its message type and, for
// a Connect, the device and the port.
#pragma once

#include "camera_protocol/usbmux.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace usbmux_sim {

struct Request {
    std::string type;                    // "Listen", "Connect", ...
    std::optional<std::uint64_t> device; // DeviceID
    std::optional<std::uint64_t> port;   // PortNumber as sent: the port's bytes swapped
};

// None when the request is not a dictionary with a MessageType string.
std::optional<Request> request_from(const camera_protocol::usbmux::Value& plist);

// The TCP port a Connect names: clients send the port in network byte order
// read as a little-endian number (14320 arrives as 61495). None above 65535.
std::optional<std::uint16_t> connect_port(std::uint64_t sent);

} // namespace usbmux_sim
