/*
 * Reads, describes and writes WebSocket close messages, whose payload is a two-byte code followed
 * by a text reason. It also waits for the other side's close after one has been sent.
 */
#include "sim_common/close_frame.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/utf8.hpp"

#include <variant>

namespace sim_common {

namespace ws = camera_protocol::ws;
using camera_protocol::now_us;

CloseFrame read_close(std::span<const std::uint8_t> payload) {
    // A payload too short to hold a code gives a close without one, which close_text prints as
    // "without a code".
    if (payload.size() < 2) {
        return {};
    }
    auto reason = payload.subspan(2);
    // The code comes high byte first: 0x03 0xE8 is 3 * 256 + 232 = 1000. The reason comes from the
    // peer and may not be valid UTF-8, so it is converted leniently rather than refused.
    return CloseFrame{static_cast<std::uint16_t>((payload[0] << 8) | payload[1]),
                      camera_protocol::utf8_lossy(std::string_view(
                          reinterpret_cast<const char*>(reason.data()), reason.size()))};
}

std::string close_text(const CloseFrame& close) {
    if (!close.code) {
        return "without a code";
    }
    std::string text = std::to_string(*close.code);
    if (!close.reason.empty()) {
        text.append(" ").append(close.reason);
    }
    return text;
}

camera_protocol::IoResult<void> write_close(camera_protocol::Socket& socket, std::uint16_t code,
                                            std::string_view reason,
                                            const std::optional<ws::MaskKey>& mask,
                                            std::vector<std::uint8_t>& scratch) {
    // High byte first, the order in which read_close puts it together again.
    const std::uint8_t code_bytes[2] = {static_cast<std::uint8_t>(code >> 8),
                                        static_cast<std::uint8_t>(code)};
    const ws::Bytes parts[] = {
        code_bytes, ws::Bytes(reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size())};
    return ws::write_message(socket, ws::opcode::close, parts, mask, scratch);
}

void await_close_answer(camera_protocol::message_reader::Reader& reader,
                        camera_protocol::Socket& socket, std::uint64_t wait_us) {
    namespace message_reader = camera_protocol::message_reader;
    const std::uint64_t deadline = now_us() + wait_us;
    // The clock is read once a round, and that same value is tested and subtracted, so the
    // remaining wait cannot wrap below zero.
    for (std::uint64_t now = now_us(); now < deadline; now = now_us()) {
        message_reader::ReadOutcome outcome = reader.next(socket, deadline - now);
        if (const auto* message = std::get_if<message_reader::MessageView>(&outcome)) {
            // Other messages that arrive before the close are dropped, and they do not extend the
            // deadline.
            if (message->opcode == ws::opcode::close) {
                return;
            }
        } else if (!std::holds_alternative<message_reader::NothingYet>(outcome)) {
            // Neither a message nor a quiet spell: no answer can be expected any more, so the wait
            // ends early.
            return;
        }
    }
}

} // namespace sim_common
