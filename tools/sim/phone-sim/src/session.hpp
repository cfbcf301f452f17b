// What the phone does once admitted: Hello, Controls and StreamConfig, then
// its frames in real time and a Ping every second, while it reads, logs and
// acts on the plug-in's messages; with the faults the options ask for.
#pragma once

#include "options.hpp"

#include "sim_common/camera_media.hpp"
#include "sim_common/capture_log.hpp"
#include "sim_common/log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>

namespace phone_sim {

struct SessionContext {
    const Options& options;
    const sim_common::CameraMedia& media;
    sim_common::CaptureLog* capture_log; // may be null
    const std::atomic<bool>& stopping;
    // Set by the connection that has vanished mid-frame: it happens once.
    std::atomic<bool>& vanished;
};

// Runs on the connection's thread until the plug-in closes the connection or
// leaves, the phone closes it (--close-after-seconds), or phone-sim stops.
// No wait lasts longer than 100 ms. `log` takes this connection's lines.
void run_session(camera_protocol::Socket& socket, std::uint64_t connection,
                 const SessionContext& context, const sim_common::Log& log);

} // namespace phone_sim
