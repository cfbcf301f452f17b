// The hub's end of one camera's ingest connection: every message recorded,
// Pings answered at once, the camera relayed to watchers once it said Hello,
// and the behaviour asked for on the command line (refusing, key frame and
// bit rate requests, a slow reader, vanishing, dropping, a ping flood).
#pragma once

#include "ingest_log.hpp"
#include "options.hpp"
#include "relay.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>

namespace hub_sim {

struct IngestContext {
    const Options& options;
    Relay& relay;
    IngestLog* ingest_log; // may be null
    const Log& log;
    const std::atomic<bool>& stopping;
    // Only the first ingest connection vanishes on request.
    bool may_vanish = false;
};

// Runs on the connection's thread after the 101 answer until the camera
// closes or leaves (or sends a message over 8 MiB, message_reader's limit), is refused, the hub
// vanishes on request or hub-sim stops; every wait is bounded.
void run_ingest(camera_protocol::Socket& socket, std::uint64_t connection,
                const IngestContext& context);

} // namespace hub_sim
