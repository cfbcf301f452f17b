// The hub's end of one viewer's WebSocket, shared by the live and the replay
// watch: unmasked writes that log their failure, the viewer's messages read
// with pings answered and a close echoed, and the closing handshake.
#pragma once

#include "options.hpp"

#include "sim_common/message_writes.hpp"

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hub_sim {

class ViewerLink {
  public:
    ViewerLink(camera_protocol::Socket& socket, std::uint64_t viewer, const Log& log)
        : socket_(socket), viewer_(viewer), log_(log) {}

    std::uint64_t viewer() const { return viewer_; }
    // "viewer N: {text}" on the hub's log.
    void log(const std::string& text) const;

    // From now on every message goes out one byte per write (--drip).
    void drip() { drip_ = true; }

    // Each says whether the message went out; a failure is logged.
    bool send(std::uint8_t opcode, std::span<const camera_protocol::ws::Bytes> parts);
    bool send_frame(const camera_protocol::wire::Frame& frame);
    template <class Message> bool send_encoded(const Message& message) {
        encoded_.clear();
        camera_protocol::wire::encode(message, encoded_);
        const camera_protocol::ws::Bytes parts[] = {encoded_};
        return send(camera_protocol::ws::opcode::binary, parts);
    }
    // The frame's message in two writes with `between` run after the first half.
    bool send_frame_split(const camera_protocol::wire::Frame& frame,
                          const std::function<void()>& between);
    // The head of a frame of 2^63 bytes, and nothing of its payload.
    bool announce_huge_frame();

    // Whether the viewer has sent something (or failed) within `wait_us`.
    bool readable_within(std::uint64_t wait_us) const;

    struct Read {
        bool ended = false; // the viewer closed, left or could not be read
        std::optional<camera_protocol::wire::ViewerToHub> message;
    };
    // One message of the viewer, read within a second: a ping is answered, a
    // close echoed (and the link ends), a message that does not decode or
    // that hub-sim does not know is logged and skipped.
    Read read();

    // Sends a close frame and waits a little for the viewer's answer.
    void close(std::uint16_t code, std::string_view reason);

  private:
    bool sent(const camera_protocol::IoResult<void>& written) const;
    // Writes whole or drips `bytes`.
    bool put(std::span<const std::uint8_t> bytes);
    void encode_frame(const camera_protocol::wire::Frame& frame);

    camera_protocol::Socket& socket_;
    std::uint64_t viewer_;
    const Log& log_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> encoded_;
    bool drip_ = false;
};

} // namespace hub_sim
