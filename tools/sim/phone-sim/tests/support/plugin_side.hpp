// The plug-in's side of a phone connection, for tests: it dials the phone,
// reads the phone's upgrade request, answers it as the plug-in does, then
// reads camera messages and sends hub messages. Every wait is bounded.
#pragma once

#include "stream_reading.hpp"

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"
#include "media_gen/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace phone_sim::testing {

inline constexpr std::string_view OBS_NAME = "Studio Mac/1";
inline constexpr std::string_view OBS_ID = "0123456789abcdef0123456789abcdef";

class PluginSide {
  public:
    // Connects to 127.0.0.1:port and reads the phone's upgrade request.
    static media_gen::Result<PluginSide> dial(std::uint16_t port);

    const std::string& request_head() const { return head_; }
    const camera_protocol::ws::Request& request() const { return request_; }

    // 101 with "brannovale-obs" (OBS_NAME percent-encoded) and "brannovale-obs-id".
    camera_protocol::IoResult<void> admit();
    // "HTTP/1.1 503 Service Unavailable".
    camera_protocol::IoResult<void> refuse();

    // The next WebSocket message; an error when none comes within `timeout`.
    camera_protocol::IoResult<camera_protocol::ws::Message>
    next(std::chrono::milliseconds timeout = sim_common::testing::PEER_TIMEOUT);
    // The next message as a camera message; a close frame (named with its
    // code and reason) or a message that does not decode is an error. A
    // Frame's data views this object until the next call.
    media_gen::Result<camera_protocol::wire::CameraMessage> next_camera_message();

    // Unmasked, as the plug-in writes.
    camera_protocol::IoResult<void> send(const camera_protocol::wire::HubMessage& message);
    camera_protocol::IoResult<void> send_bytes(std::span<const std::uint8_t> payload);
    camera_protocol::IoResult<void> send_close(std::uint16_t code, std::string_view reason);

  private:
    camera_protocol::Socket socket_;
    std::string head_;
    camera_protocol::ws::Request request_;
    camera_protocol::ws::Message last_;
    std::vector<std::uint8_t> scratch_;
};

} // namespace phone_sim::testing
