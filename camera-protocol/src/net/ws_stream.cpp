// The WebSocket operations on a socket itself: reading a handshake head and
// writing a whole message.
#include "camera_protocol/ws.hpp"

namespace camera_protocol::ws {

IoResult<std::string> read_head(Socket& socket, std::chrono::steady_clock::time_point deadline,
                                std::string_view too_long) {
    auto took_too_long = [] {
        return unexpected(io_error(IoKind::timed_out, "the handshake took too long"));
    };
    std::string head;
    head.reserve(256);
    while (true) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return took_too_long();
        }
        if (auto set =
                socket.set_read_timeout(std::chrono::duration_cast<Duration>(deadline - now));
            !set) {
            return unexpected(std::move(set).error());
        }
        // One byte per read: the first frame may follow the head in the same
        // segment, and it belongs to the frame reader, which has no buffer.
        std::uint8_t byte = 0;
        if (auto got = read_exact(socket, std::span(&byte, 1)); !got) {
            if (got.error().kind == IoKind::would_block) {
                return took_too_long();
            }
            return unexpected(std::move(got).error());
        }
        head.push_back(static_cast<char>(byte));
        if (head.size() >= 4 && head.ends_with("\r\n\r\n")) {
            return head;
        }
        if (head.size() > MAX_HEAD_BYTES) {
            return unexpected(invalid(std::string(too_long)));
        }
    }
}

IoResult<void> write_message(Socket& socket, std::uint8_t opcode, std::span<const Bytes> parts,
                             const std::optional<MaskKey>& mask,
                             std::vector<std::uint8_t>& scratch) {
    encode_message(opcode, parts, mask, scratch);
    // One write per message: the frame is never split across writes here, and
    // a reader on another thread never sees it interleaved with another.
    return socket.write_all(scratch);
}

} // namespace camera_protocol::ws
