// One viewer's replay watch: the scripted clips in turn, each streamed ahead
// of time, played once the viewer is ready and followed until it is done.
#pragma once

#include "clips.hpp"
#include "http.hpp"
#include "options.hpp"
#include "replay_log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace hub_sim {

struct ReplayContext {
    const Options& options;
    const std::vector<ScriptedClip>& script;
    ReplayLog* replay_log; // may be null
    const Log& log;
    const std::atomic<bool>& stopping;
};

// Runs on the connection's thread after the 101 answer. A query without a
// meetId or platformId is closed with 1000; otherwise every clip plays in
// order, and the watch then idles until the viewer leaves or the hub stops
// (close 1001). Every wait is bounded.
void run_replay_watch(camera_protocol::Socket& socket, const Query& query, std::uint64_t viewer,
                      const ReplayContext& context);

} // namespace hub_sim
