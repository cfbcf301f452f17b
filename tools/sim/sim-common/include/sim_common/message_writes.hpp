// Protocol messages written as binary WebSocket messages, one each: a Frame
// as its head and its data in place, any other message encoded first. A hub
// writes unmasked, a camera masked.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace sim_common {

camera_protocol::IoResult<void> write_frame(camera_protocol::Socket& socket,
                                            const camera_protocol::wire::Frame& frame,
                                            const std::optional<camera_protocol::ws::MaskKey>& mask,
                                            std::vector<std::uint8_t>& scratch);

// `encoded` and `scratch` are the caller's buffers, kept and reused.
template <class Message>
camera_protocol::IoResult<void>
write_encoded(camera_protocol::Socket& socket, const Message& message,
              const std::optional<camera_protocol::ws::MaskKey>& mask,
              std::vector<std::uint8_t>& encoded, std::vector<std::uint8_t>& scratch) {
    encoded.clear();
    camera_protocol::wire::encode(message, encoded);
    const camera_protocol::ws::Bytes parts[] = {encoded};
    return camera_protocol::ws::write_message(socket, camera_protocol::ws::opcode::binary, parts,
                                              mask, scratch);
}

} // namespace sim_common
