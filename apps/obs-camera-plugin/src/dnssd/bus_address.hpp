// Where the system bus is, as the bus library under Avahi's client finds it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace obs_camera_plugin::dnssd {

// DBUS_SYSTEM_BUS_ADDRESS when it is set and not empty, otherwise the
// standard system bus socket.
std::string system_bus_address();

// The socket path of a bus address whose first entry is "unix:path=..."
// (entries are separated by ';', an entry's keys by ','; the path's %XX
// escapes are decoded). None for any other first entry (an abstract socket,
// TCP...), which the bus library would try first, or a malformed path.
std::optional<std::string> bus_socket_path(std::string_view address);

} // namespace obs_camera_plugin::dnssd
