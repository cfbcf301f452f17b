// One WebSocket connection to Orvanta through which a source watches a camera
// or a platform's replays.
#pragma once

#include "hub/target.hpp"

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire_hub.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace obs_camera_plugin::hub {

// Bounds the handshake, and writes from then on.
inline constexpr std::chrono::seconds WATCH_TIMEOUT{2};

class Watch {
  public:
    // `url` comes from Target::watch_url or Target::replay_url. The camera key
    // header is sent when the target has a key.
    static Result<Watch> open(const Target& target, std::string_view url);

    // A binary message's payload, or none when nothing has come within the
    // wait (at most a second; other messages are dropped). The payload is a
    // view that stays valid until the next call. Every error ends the watch.
    Result<std::optional<std::span<const std::uint8_t>>> next(std::uint64_t wait_us);

    Result<void> tell(const camera_protocol::wire::ViewerToHub& message);

    // For duplicating: shutting a duplicate down breaks a blocked next().
    const camera_protocol::Socket& socket() const { return socket_; }

  private:
    explicit Watch(camera_protocol::Socket socket) : socket_(std::move(socket)) {}

    camera_protocol::socket::Reader reader_;
    std::vector<std::uint8_t> encoded_;
    std::vector<std::uint8_t> scratch_;
    camera_protocol::Socket socket_;
};

} // namespace obs_camera_plugin::hub
