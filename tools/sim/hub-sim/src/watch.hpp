// One viewer's live watch: the chosen camera's StreamConfig, then its frames
// in real time, while the viewer's own messages are read between frames.
#pragma once

#include "feeds.hpp"
#include "http.hpp"
#include "options.hpp"
#include "relay.hpp"

#include "sim_common/capture_log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>

namespace hub_sim {

struct WatchContext {
    const Options& options;
    const Feeds& feeds;
    sim_common::CaptureLog* capture_log; // may be null
    const Relay& relay;
    const Log& log;
    const std::atomic<bool>& stopping;
};

// The camera id a watch query names (camera=ID, or meetId, dayId, platformId
// and role), or why there is none.
Result<std::string> chosen_camera_id(const Options& options, const Query& query);

// The feed a watch query names (camera=ID, or meetId, dayId, platformId and
// role), or why there is none.
std::variant<const CameraFeed*, std::string> choose_feed(const Options& options, const Feeds& feeds,
                                                         const Query& query);

// Runs on the connection's thread after the 101 answer until the viewer
// leaves, the stream ends or the hub stops; every wait is bounded. A camera
// that streams to the hub is watched through the relay.
void run_watch(camera_protocol::Socket& socket, const Query& query, std::uint64_t viewer,
               const WatchContext& context);

} // namespace hub_sim
