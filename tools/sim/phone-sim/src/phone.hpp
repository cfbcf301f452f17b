// phone-sim's listener: the port the plug-in dials. Each connection is served
// on a thread of its own: the upgrade request, then, once admitted, the stream.
#pragma once

#include "options.hpp"

#include "sim_common/camera_media.hpp"
#include "sim_common/capture_log.hpp"
#include "sim_common/log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace phone_sim {

class Phone {
  public:
    // Encodes the camera's loops, then listens on 127.0.0.1:options.port.
    static Result<std::unique_ptr<Phone>> open(Options options, sim_common::Log log);

    std::uint16_t port() const { return listener_.port(); }

    // Serves until `stop` is set; then every stream is closed and every
    // connection thread joined before it returns.
    void run(const std::atomic<bool>& stop);

    // At most this many connections are served at once; others are closed at once.
    static constexpr std::size_t MAX_CONNECTIONS = 8;

  private:
    Phone(Options options, sim_common::Log log)
        : options_(std::move(options)), log_(std::move(log)) {}
    void serve(camera_protocol::Socket socket, std::uint64_t number);

    Options options_;
    sim_common::Log log_;
    sim_common::CameraMedia media_;
    std::unique_ptr<sim_common::CaptureLog> capture_log_;
    camera_protocol::Listener listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> vanished_{false}; // --vanish-mid-frame-after-seconds has played
};

} // namespace phone_sim
