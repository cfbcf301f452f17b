// The client's side of usbmux-sim for tests, spoken with the plug-in's own
// multiplexer client, so that the two are checked against each other. Every
// read waits at most two seconds.
#pragma once

#include "camera_protocol/socket.hpp"

#include <chrono>
#include <string>

namespace usbmux_sim::testing {

inline constexpr auto READ_LIMIT = std::chrono::seconds(2);

// A new connection to the simulator's socket.
camera_protocol::IoResult<camera_protocol::Socket> connected(const std::string& path);

// A connection that has asked to Listen and was answered with success.
camera_protocol::IoResult<camera_protocol::Socket> listening(const std::string& path);

// The next event as text: "Attached 7 SERIAL USB" (device, serial number,
// connection type), "Detached 7", or "error: " and the read error's text.
std::string next_event(camera_protocol::Socket& socket);

// Whether nothing arrives within `wait` (the connection stays open).
bool quiet_for(camera_protocol::Socket& socket, std::chrono::milliseconds wait);

// Whether the connection ends (the peer closes it) within two seconds.
bool ends(camera_protocol::Socket& socket);

} // namespace usbmux_sim::testing
