// A viewer's live watch of a camera that streams to the hub: the camera's
// latest StreamConfig, then its messages as they come, unchanged.
#pragma once

#include "options.hpp"
#include "relay.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>

namespace hub_sim {

// Runs on the viewer's connection thread after the 101 answer, until the
// viewer leaves, the camera leaves (close 1000 "the camera left", after what
// was queued) or the hub stops (close 1001); every wait is bounded.
void run_relayed_watch(camera_protocol::Socket& socket, RelayedCamera& camera, bool sound_wanted,
                       std::uint64_t viewer, const Log& log, const std::atomic<bool>& stopping);

} // namespace hub_sim
