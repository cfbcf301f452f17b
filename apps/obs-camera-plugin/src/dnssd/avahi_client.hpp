// The DNS-SD client on Linux: Avahi's client library, which talks to
// avahi-daemon over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
#pragma once

#include "dnssd/client.hpp"

namespace obs_camera_plugin::dnssd {

// Opens a client of avahi-daemon with an IPv4 browse running on it. Its
// browse, resolves and host-name lookups report as replies; the daemon going
// away is a browse failure, after which the connection is dropped and a new
// one opened. The bus is first asked on a connection of our own whether it
// answers (for up to 10 s), since the bus library's own handshake inside
// avahi_client_new cannot be broken; only then is the client made. That
// connection, then the client's bus socket, is held in `breaker`: Avahi's
// calls wait for the daemon's answers on it (up to the bus library's 25 s
// each), and shutting it down fails them at once.
camera_protocol::IoResult<std::unique_ptr<Connection>>
open_avahi(const std::string& type, Replies& replies, camera_protocol::WaitBreaker& breaker);

} // namespace obs_camera_plugin::dnssd
