// Whether the system bus answers a new client, asked on a connection of our
// own before Avahi's client library opens its own. The bus library connects,
// authenticates and says Hello inside avahi_client_new before Avahi watches
// the socket, so nothing can end those waits from outside; the probe's waits
// end as soon as its breaker does.
#pragma once

#include "camera_protocol/socket.hpp"

#include <chrono>
#include <string>

namespace obs_camera_plugin::dnssd {

enum class BusAnswer {
    answered,    // it authenticated this process and answered its Hello
    unreachable, // nothing listens at the path (the bus library fails as fast)
    silent,      // no answer within the limit, or its queue of new clients full
    failed,      // it closed, rejected or answered otherwise, or the breaker ended
};

// Connects to the bus's socket at `path`, authenticates as this process's
// user (EXTERNAL) and says Hello, waiting at most `limit` in all. The
// connection is held in `breaker` while it is open; ending the breaker ends
// the probe at once (failed).
BusAnswer probe_bus(const std::string& path, camera_protocol::WaitBreaker& breaker,
                    std::chrono::milliseconds limit);

} // namespace obs_camera_plugin::dnssd
