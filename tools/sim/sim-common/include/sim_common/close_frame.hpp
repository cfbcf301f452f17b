// WebSocket close frames as the simulators send, read and answer them.
#pragma once

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim_common {

inline constexpr std::uint16_t CLOSE_NORMAL = 1000;
inline constexpr std::uint16_t CLOSE_GOING_AWAY = 1001;
// How long a simulator waits for the peer to answer its close frame.
inline constexpr std::uint64_t CLOSE_ANSWER_WAIT_US = 1'000'000;

struct CloseFrame {
    std::optional<std::uint16_t> code; // none when the payload is shorter than 2 bytes
    std::string reason;
};

CloseFrame read_close(std::span<const std::uint8_t> payload);

// "1000 the reason", "1000" without a reason, "without a code".
std::string close_text(const CloseFrame& close);

// One close frame: the code (most significant byte first), then the reason.
camera_protocol::IoResult<void> write_close(camera_protocol::Socket& socket, std::uint16_t code,
                                            std::string_view reason,
                                            const std::optional<camera_protocol::ws::MaskKey>& mask,
                                            std::vector<std::uint8_t>& scratch);

// After a close frame went out: reads (and drops) what comes until the peer's
// close or the end of the stream, at most `wait_us`. A socket closed with
// unread data resets the connection, and the peer could lose the close frame.
void await_close_answer(camera_protocol::message_reader::Reader& reader,
                        camera_protocol::Socket& socket, std::uint64_t wait_us);

} // namespace sim_common
