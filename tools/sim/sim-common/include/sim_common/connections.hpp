// A simulator's loopback port: every accepted connection is served on a
// thread of its own, a bounded number at once, and every thread is joined.
#pragma once

#include "sim_common/log.hpp"

#include "camera_protocol/socket.hpp"
#include "media_gen/result.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim_common {

// A listener on 127.0.0.1:port (0: a free port), or why there is none.
media_gen::Result<camera_protocol::Listener> listen_on_loopback(std::uint16_t port);

struct ConnectionHandlers {
    // Runs on the connection's own thread; `number` counts connections from 1.
    std::function<void(camera_protocol::Socket socket, std::uint64_t number)> serve;
    // Runs on the accepting thread for a connection over the limit, which is
    // closed afterwards.
    std::function<void(camera_protocol::Socket& socket)> turn_away;
};

// Accepts connections until `done()` (asked at least every 100 ms). Each
// accepted socket gets a 2 s write time limit. At the end `stopping` is set,
// which the connection threads watch, and every thread is joined.
void serve_connections(camera_protocol::Listener& listener, std::size_t max_connections,
                       const std::function<bool()>& done, std::atomic<bool>& stopping,
                       const ConnectionHandlers& handlers, const Log& log);

} // namespace sim_common
