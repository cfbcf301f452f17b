/*
 * Sends a frame as one binary message made of two parts, its encoded head and its data, without
 * joining them here first.
 */
#include "sim_common/message_writes.hpp"

namespace sim_common {

namespace ws = camera_protocol::ws;

camera_protocol::IoResult<void> write_frame(camera_protocol::Socket& socket,
                                            const camera_protocol::wire::Frame& frame,
                                            const std::optional<ws::MaskKey>& mask,
                                            std::vector<std::uint8_t>& scratch) {
    // Kept in a local because `parts` only points at the bytes, which must last until the write
    // returns.
    auto head = camera_protocol::wire::frame_head(frame);
    const ws::Bytes parts[] = {head, frame.data};
    return ws::write_message(socket, ws::opcode::binary, parts, mask, scratch);
}

} // namespace sim_common
