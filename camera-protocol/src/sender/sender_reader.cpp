// A connection's reading thread: the hub's pongs, key-frame requests, bit
// rates, WebSocket pings and its close (a refusal when 4001 or 4002).
#include "camera_protocol/clock.hpp"
#include "camera_protocol/peer_text.hpp"
#include "camera_protocol/utf8.hpp"
#include "camera_protocol/wire_hub.hpp"
#include "camera_protocol/ws.hpp"
#include "sender_shared.hpp"

namespace camera_protocol::sender::detail {
namespace {

constexpr std::size_t MOST_MESSAGE_BYTES = 65'536;
constexpr std::uint16_t REFUSED = 4001;
constexpr std::uint16_t REFUSED_AGAIN = 4002;

struct ConnectionEnd {
    std::string reason;
    std::optional<std::string> refusal;
};

// Needs the state's lock held and `state.conn` set, because the pong branch dereferences it
// without a check.
void apply(SharedState& state, const wire::HubMessage& message, std::uint64_t now) {
    // Any message that decodes, whatever its kind, ends an earlier refusal and clears its text.
    if (state.refused) {
        state.refused = false;
        state.message.clear();
    }
    if (const auto* pong = message.get_if<wire::Pong>()) {
        auto& pending = state.conn->pending_ping;
        // Both the number and the echoed send time must match the ping in flight. A late or
        // repeated pong changes nothing, since the first match clears `pending_ping`.
        if (pending && pending->seq == pong->seq && pong->echo_us == pending->sent_us) {
            state.conn->last_answered = AnsweredPing{pong->seq, now};
            // Sent at 1,000,000 and answered at 1,025,000 gives 25,000 µs. A clock reading not
            // past the send time gives 0 instead of wrapping, and the cap is applied before
            // narrowing to 32 bits.
            state.rtt_us = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                now > pending->sent_us ? now - pending->sent_us : 0, UINT32_MAX));
            pending.reset();
        }
    } else if (message.get_if<wire::KeyFrameRequest>() != nullptr) {
        state.keyframe_wanted = true;
    } else if (const auto* rate = message.get_if<wire::BitRate>()) {
        // A rate below MIN_BITRATE is raised to it, then becomes both the ceiling and the current
        // rate.
        const std::uint32_t b = std::max(rate->bits_per_second, MIN_BITRATE);
        state.max_bitrate = b;
        state.bitrate = b;
        state.last_change_us.reset();
    }
}

// Blocks in the read without the lock and takes it for one message at a time, so the other threads
// can work between messages.
ConnectionEnd read_until_end(Monitor& shared, Socket& socket) {
    while (true) {
        auto message = ws::read_message(socket, MOST_MESSAGE_BYTES);
        if (!message) {
            return {message.error().message, std::nullopt};
        }
        switch (message->opcode) {
        case ws::opcode::binary: {
            auto decoded = wire::HubMessage::decode(message->payload);
            if (!decoded) {
                return {"the hub sent a bad message: " + std::string(decoded.error().text()),
                        std::nullopt};
            }
            auto state = shared.state.lock();
            // The connection may have been dropped while this thread was reading; the message is
            // then ignored.
            if (state->conn) {
                apply(*state, *decoded, now_us());
            }
            break;
        }
        case ws::opcode::ping: {
            auto state = shared.state.lock();
            if (state->conn) {
                // Only the change from no pong due to one due wakes the sending thread; a newer
                // payload just replaces the one still waiting.
                const bool was_due = state->conn->pong_due.has_value();
                state->conn->pong_due = std::move(message->payload);
                if (!was_due) {
                    shared.work.notify_all();
                }
            }
            break;
        }
        case ws::opcode::close: {
            const auto& payload = message->payload;
            std::optional<std::uint16_t> code;
            std::string reason;
            if (payload.size() >= 2) {
                // The code is big-endian: bytes 0x0F 0xA1 give 4001. A payload under two bytes
                // leaves `code` empty, which equals neither refusal code below.
                code = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
                reason = one_line_peer_text(std::string_view(
                    reinterpret_cast<const char*>(payload.data()) + 2, payload.size() - 2));
            }
            ConnectionEnd ended{"the hub closed the stream: " + reason, std::nullopt};
            if (code == REFUSED || code == REFUSED_AGAIN) {
                ended.refusal = reason;
            }
            return ended;
        }
        default:
            break;
        }
    }
}

} // namespace

void read_loop(const std::shared_ptr<Monitor>& shared, Socket& socket) {
    ConnectionEnd ended = read_until_end(*shared, socket);
    auto state = shared->state.lock();
    // The first recorded reason stays; a read failure that follows it must not overwrite it or its
    // refusal.
    if (state->conn && !state->conn->close_reason) {
        state->conn->close_reason = std::move(ended.reason);
        state->conn->refusal = std::move(ended.refusal);
    }
    shared->work.notify_all();
    socket.close();
}

} // namespace camera_protocol::sender::detail
