// Where the first WebSocket message in received bytes ends, from its frame
// headers alone.
#include "camera_protocol/message_reader.hpp"

#include "camera_protocol/ws.hpp"

#include <limits>

namespace camera_protocol::message_reader {
namespace {

// Frame lengths come from the peer and may be anything up to 2^64 - 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

} // namespace

Scan scan_message(std::span<const std::uint8_t> bytes, ScanProgress& progress) {
    std::uint64_t& offset = progress.offset;
    // Data payload collected so far, checked the way message assembly checks it,
    // so that whatever assembly would refuse as too long is refused here first.
    std::uint64_t& payload = progress.payload;
    while (true) {
        const bool first = offset == 0;
        if (bytes.size() - offset < 2) {
            return NeedMore{};
        }
        std::uint8_t head = bytes[offset];
        std::uint8_t second = bytes[offset + 1];
        std::uint64_t header = 2;
        std::uint64_t length = second & 0x7F;
        std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        bool masked = (second & 0x80) != 0;
        header += extended + (masked ? 4 : 0);
        if (bytes.size() - offset < header) {
            return NeedMore{};
        }
        if (extended > 0) {
            length = big_endian(bytes.subspan(offset + 2, extended));
        }
        std::uint64_t frame_end = saturating_add(saturating_add(offset, header), length);
        if (frame_end > MAX_MESSAGE_BYTES || length > MAX_PAYLOAD_BYTES - payload) {
            return TooLong{};
        }
        std::uint8_t opcode = head & 0x0F;
        bool control = (opcode & 0x08) != 0;
        if (control && (length > ws::MAX_CONTROL_PAYLOAD)) {
            return BadFrame{ws::CONTROL_FRAME_ERROR};
        }
        if (frame_end > bytes.size()) {
            return NeedMore{};
        }
        if ((head & 0x80) != 0 || control) {
            Complete complete{static_cast<std::size_t>(frame_end), std::nullopt, 0};
            // A lone continuation frame is left to assembly, which refuses it.
            if (first && !masked && opcode != ws::opcode::continuation) {
                complete.plain_opcode = opcode;
                complete.payload_offset = static_cast<std::size_t>(header);
            }
            return complete;
        }
        payload += length;
        offset = frame_end;
    }
}

} // namespace camera_protocol::message_reader
