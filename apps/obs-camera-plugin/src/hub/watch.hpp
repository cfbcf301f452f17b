// One WebSocket connection to Orvanta through which a source watches a camera
// or a platform's replays.
#pragma once

#include "hub/target.hpp"

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire_hub.hpp"
#include "camera_protocol/ws.hpp"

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
// Bounds the close frame's write, and then the wait for Orvanta's answer.
inline constexpr std::chrono::milliseconds WATCH_CLOSE_TIMEOUT{250};
// The close code of a viewer that leaves of its own accord.
inline constexpr std::uint16_t WATCH_CLOSE_NORMAL = 1000;

class Watch {
  public:
    // `url` comes from Target::watch_url or Target::replay_url. The camera key
    // header is sent when the target has a key.
    // Opens the watch connection; ending `breaker` gives it up at once.
    static Result<Watch> open(const Target& target, std::string_view url,
                              camera_protocol::WaitBreaker* breaker = nullptr);

    // A binary message's payload, or none when nothing has come within the
    // wait (at most a second; other messages are dropped). The payload is a
    // view that stays valid until the next call. Every error ends the watch.
    Result<std::optional<std::span<const std::uint8_t>>> next(std::uint64_t wait_us);

    Result<void> tell(const camera_protocol::wire::ViewerToHub& message);

    // Ends the watch the way WebSocket asks: a close frame (1000), then a
    // short wait for Orvanta's answer, so that frames still on their way do
    // not reset the connection before Orvanta has read the close. Best
    // effort and bounded by WATCH_CLOSE_TIMEOUT twice at most; on a socket
    // that is already shut down, or whose send buffer Orvanta left full, it
    // returns at once. Closing again does nothing.
    void close();

    Watch(Watch&& other) noexcept = default;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { close(); }

    // For duplicating: shutting a duplicate down breaks a blocked next().
    const camera_protocol::Socket& socket() const { return socket_; }

  private:
    explicit Watch(camera_protocol::Socket socket) : socket_(std::move(socket)) {}

    camera_protocol::ws::MaskKey mask() const;

    camera_protocol::message_reader::Reader reader_;
    std::vector<std::uint8_t> encoded_;
    std::vector<std::uint8_t> scratch_;
    camera_protocol::Socket socket_;
};

} // namespace obs_camera_plugin::hub
