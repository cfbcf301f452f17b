/*
 * Holds one WebSocket connection to Orvanta for watching a camera: opens it with the key header,
 * reads picture data from it, sends viewer messages and ends it with a close handshake. After
 * open(), a caller alternates next() and tell() as it likes; both turn connection trouble into
 * error texts and leave the socket open, so close() or a move assignment still has to end it.
 * next() and close() read through the same reader_, while tell() and close() write through the
 * same scratch_ buffer.
 */
#include "hub/watch.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/ws.hpp"

#include <array>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <variant>

namespace obs_camera_plugin::hub {
namespace {

namespace message_reader = camera_protocol::message_reader;
namespace ws = camera_protocol::ws;

// The arguments of one setsockopt call; every option used here takes an int.
struct SocketOption {
    int level;
    int name;
    int value;
};

// A vanished Orvanta fails a read within about 10 seconds (5 s idle, then 5
// probes 1 s apart), and data it never acknowledges ends the connection after
// 10 seconds (the last option, "end when lost").
std::array<SocketOption, 5> keep_alive_options() {
#ifdef __APPLE__
    // On Apple systems TCP_KEEPALIVE is the idle time, and the drop time in the last row is in
    // seconds.
    return {{{SOL_SOCKET, SO_KEEPALIVE, 1},
             {IPPROTO_TCP, TCP_KEEPALIVE, 5},
             {IPPROTO_TCP, TCP_KEEPINTVL, 1},
             {IPPROTO_TCP, TCP_KEEPCNT, 5},
             {IPPROTO_TCP, TCP_RXT_CONNDROPTIME, 10}}};
#else
    // TCP_USER_TIMEOUT counts milliseconds, so 10'000 is the same 10 seconds as on the other
    // branch.
    return {{{SOL_SOCKET, SO_KEEPALIVE, 1},
             {IPPROTO_TCP, TCP_KEEPIDLE, 5},
             {IPPROTO_TCP, TCP_KEEPINTVL, 1},
             {IPPROTO_TCP, TCP_KEEPCNT, 5},
             {IPPROTO_TCP, TCP_USER_TIMEOUT, 10'000}}};
#endif
}

// Best effort: a watch without these still works, it only notices a lost
// Orvanta later.
void keep_alive(const camera_protocol::Socket& socket) {
    for (const SocketOption& option : keep_alive_options()) {
        // The first refused option ends the loop; those set before it stay in force.
        if (::setsockopt(socket.fd(), option.level, option.name, &option.value,
                         sizeof option.value) != 0) {
            return;
        }
    }
}

std::string ended(const std::string& text) {
    return "Orvanta ended the connection: " + text;
}

} // namespace

Result<Watch> Watch::open(const Target& target, std::string_view url,
                          camera_protocol::WaitBreaker* breaker) {
    auto key = target.key_header();
    if (!key) {
        return camera_protocol::unexpected(std::move(key).error());
    }
    ws::Headers headers;
    // Without a key the header list stays empty and the connection is requested without one.
    if (*key) {
        headers.emplace_back((*key)->name, (*key)->value);
    }
    auto connection = ws::connect(url, WATCH_TIMEOUT, camera_protocol::now_us(), headers, breaker);
    if (!connection) {
        return camera_protocol::unexpected(std::move(connection).error().message);
    }
    keep_alive(connection->socket);
    // A message written right after another (Done after Ready) goes out at
    // once instead of waiting for Orvanta's delayed acknowledgement.
    (void)connection->socket.set_nodelay(true);
    return Watch(std::move(connection->socket));
}

// Gives a binary message's payload, an empty optional when there is nothing to hand on, or an
// error when the connection is over or unusable. Empty does not mean that wait_us has passed: a
// ping returns at once too, so a caller that needs a full wait must watch the clock itself. The
// span does not own its bytes.
Result<std::optional<std::span<const std::uint8_t>>> Watch::next(std::uint64_t wait_us) {
    using Payload = std::optional<std::span<const std::uint8_t>>;
    message_reader::ReadOutcome outcome = reader_.next(socket_, wait_us);
    if (const auto* message = std::get_if<message_reader::MessageView>(&outcome)) {
        if (message->opcode == ws::opcode::binary) {
            return Payload(message->payload);
        }
        if (message->opcode == ws::opcode::close) {
            return camera_protocol::unexpected(std::string("Orvanta closed the connection"));
        }
        // Text, ping and pong carry nothing for a viewer; Orvanta expects no pong.
        return Payload();
    }
    if (std::holds_alternative<message_reader::NothingYet>(outcome)) {
        return Payload();
    }
    if (std::holds_alternative<message_reader::Ended>(outcome)) {
        return camera_protocol::unexpected(std::string("Orvanta ended the connection"));
    }
    if (std::holds_alternative<message_reader::TooLong>(outcome)) {
        return camera_protocol::unexpected(std::string("Orvanta sent a message too long"));
    }
    if (const auto* malformed = std::get_if<message_reader::Malformed>(&outcome)) {
        return camera_protocol::unexpected("Orvanta sent a bad message: " +
                                           malformed->error.message);
    }
    // IoFailure is the kind left after the checks above. std::get throws on any other, so a new
    // kind of outcome needs its own check before this line.
    return camera_protocol::unexpected(ended(std::get<message_reader::IoFailure>(outcome).text));
}

// WebSocket clients must mask every frame they send. The key is the low 32 bits of the microsecond
// clock, lowest byte first: 0x12345678 gives 78 56 34 12.
ws::MaskKey Watch::mask() const {
    auto clock = static_cast<std::uint32_t>(camera_protocol::now_us());
    return {static_cast<std::uint8_t>(clock), static_cast<std::uint8_t>(clock >> 8),
            static_cast<std::uint8_t>(clock >> 16), static_cast<std::uint8_t>(clock >> 24)};
}

Result<void> Watch::tell(const camera_protocol::wire::ViewerToHub& message) {
    encoded_.clear();
    camera_protocol::wire::ViewerToHub::encode(message, encoded_);
    // Built only after encoding, so that it covers the finished message.
    std::array<ws::Bytes, 1> parts{encoded_};
    auto written = ws::write_message(socket_, ws::opcode::binary, parts, mask(), scratch_);
    if (!written) {
        return camera_protocol::unexpected(ended(written.error().message));
    }
    return {};
}

Watch& Watch::operator=(Watch&& other) noexcept {
    // Assigning a watch to itself must not close its own connection.
    if (this != &other) {
        // The old connection gets its close handshake while its own reader and buffers are still
        // in place; the members are replaced only afterwards.
        close();
        reader_ = std::move(other.reader_);
        encoded_ = std::move(other.encoded_);
        scratch_ = std::move(other.scratch_);
        socket_ = std::move(other.socket_);
    }
    return *this;
}

void Watch::close() {
    if (!socket_.is_open()) {
        return;
    }
    // Orvanta has stopped reading: a close frame would only wait for room.
    if (socket_.write_would_wait()) {
        // Drops the connection without a handshake, so closing does not block here.
        socket_.close();
        return;
    }
    (void)socket_.set_write_timeout(WATCH_CLOSE_TIMEOUT);
    // The close code travels high byte first, as WebSocket requires: 1000 would be 03 E8.
    const std::uint8_t code[2] = {static_cast<std::uint8_t>(WATCH_CLOSE_NORMAL >> 8),
                                  static_cast<std::uint8_t>(WATCH_CLOSE_NORMAL & 0xFF)};
    std::array<ws::Bytes, 1> parts{code};
    // If the close frame cannot be written, no answer is waited for and the socket is closed
    // directly.
    if (ws::write_message(socket_, ws::opcode::close, parts, mask(), scratch_)) {
        // Nothing more comes from this side; what Orvanta still sends is read
        // and dropped until its answer or its end.
        ::shutdown(socket_.fd(), SHUT_WR);
        const std::uint64_t wait_us =
            std::chrono::duration_cast<std::chrono::microseconds>(WATCH_CLOSE_TIMEOUT).count();
        // One deadline covers the whole wait. Each read gets only the time left, so a stream of
        // further pictures cannot prolong it, and the loop's test keeps the unsigned subtraction
        // from wrapping.
        const std::uint64_t deadline = camera_protocol::now_us() + wait_us;
        for (std::uint64_t now = camera_protocol::now_us(); now < deadline;
             now = camera_protocol::now_us()) {
            message_reader::ReadOutcome outcome = reader_.next(socket_, deadline - now);
            const auto* message = std::get_if<message_reader::MessageView>(&outcome);
            // A message ends the wait only if it is the close answer; without a message,
            // everything but NothingYet does, since an ended or failed connection will bring no
            // answer.
            if (message != nullptr ? message->opcode == ws::opcode::close
                                   : !std::holds_alternative<message_reader::NothingYet>(outcome)) {
                break;
            }
        }
    }
    socket_.close();
}

} // namespace obs_camera_plugin::hub
