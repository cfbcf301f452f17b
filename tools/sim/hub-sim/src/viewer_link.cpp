/*
 * Encodes messages to one viewer and reads the viewer's messages back, one per call. Each outgoing
 * message except the final close is built in scratch_ and leaves through put, which writes it
 * whole or dripped. A false result or an ended Read tells the caller to give up the watch. The
 * link borrows its socket, so the caller must keep that alive.
 */
#include "viewer_link.hpp"

#include "watch_faults.hpp"

#include "sim_common/close_frame.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <poll.h>

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;

constexpr std::size_t VIEWER_MESSAGE_LIMIT = 64 * 1024;
constexpr auto VIEWER_READ_TIMEOUT = std::chrono::seconds(1);

ViewerLink::Read ended() {
    return ViewerLink::Read{true, std::nullopt};
}

std::string tag_text(std::uint8_t tag) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", tag);
    return text;
}

} // namespace

void ViewerLink::log(const std::string& text) const {
    log_("viewer " + std::to_string(viewer_) + ": " + text);
}

bool ViewerLink::sent(const camera_protocol::IoResult<void>& written) const {
    if (!written) {
        log("sending failed: " + written.error().message);
    }
    return written.has_value();
}

bool ViewerLink::put(std::span<const std::uint8_t> bytes) {
    return sent(drip_ ? drip_bytes(socket_, bytes) : socket_.write_all(bytes));
}

// The std::nullopt stands where a masking key would go, since a server's frames are unmasked. The
// parts are joined into one message in scratch_.
bool ViewerLink::send(std::uint8_t opcode, std::span<const ws::Bytes> parts) {
    ws::encode_message(opcode, parts, std::nullopt, scratch_);
    return put(scratch_);
}

void ViewerLink::encode_frame(const wire::Frame& frame) {
    auto head = wire::frame_head(frame);
    const ws::Bytes parts[] = {head, frame.data};
    ws::encode_message(ws::opcode::binary, parts, std::nullopt, scratch_);
}

bool ViewerLink::send_frame(const wire::Frame& frame) {
    encode_frame(frame);
    return put(scratch_);
}

// The second half is still a view into scratch_ while `between` runs, so `between` must not send
// anything on this link. An odd size puts the extra byte last: 7 bytes go out as 3 and 4.
bool ViewerLink::send_frame_split(const wire::Frame& frame, const std::function<void()>& between) {
    encode_frame(frame);
    const std::span<const std::uint8_t> whole(scratch_);
    const std::size_t half = whole.size() / 2;
    if (!put(whole.first(half))) {
        return false;
    }
    between();
    return put(whole.subspan(half));
}

bool ViewerLink::announce_huge_frame() {
    const auto head = huge_frame_head();
    return put(head);
}

// A wait of 1'500'000 us becomes 1 s and 500'000'000 ns. A hang-up or socket error also counts as
// readable, so the read that follows finds it; a timeout or an interrupted wait gives false.
bool ViewerLink::readable_within(std::uint64_t wait_us) const {
    pollfd waiting{socket_.fd(), POLLIN, 0};
    timespec limit{static_cast<time_t>(wait_us / 1'000'000),
                   static_cast<long>(wait_us % 1'000'000 * 1000)};
    return ::ppoll(&waiting, 1, &limit, nullptr) > 0;
}

ViewerLink::Read ViewerLink::read() {
    if (auto set = socket_.set_read_timeout(VIEWER_READ_TIMEOUT); !set) {
        log("reading failed: " + set.error().message);
        return ended();
    }
    auto message = ws::read_message(socket_, VIEWER_MESSAGE_LIMIT);
    if (!message) {
        if (message.error().kind == camera_protocol::IoKind::unexpected_end) {
            log("left without a close frame");
        } else {
            log("reading failed: " + message.error().message);
        }
        return ended();
    }
    switch (message->opcode) {
    case ws::opcode::close: {
        // A close payload starts with a two-byte code and may go on with a reason; only the code
        // is echoed, and an empty payload gets an empty answer. The result of the send does not
        // matter, as the link ends either way.
        log("closed the watch");
        // Echo the viewer's code to complete the closing handshake.
        std::span<const std::uint8_t> code(message->payload.data(),
                                           std::min<std::size_t>(message->payload.size(), 2));
        const ws::Bytes parts[] = {code};
        send(ws::opcode::close, parts);
        return ended();
    }
    case ws::opcode::ping: {
        const ws::Bytes parts[] = {message->payload};
        return send(ws::opcode::pong, parts) ? Read{} : ended();
    }
    case ws::opcode::binary:
        break;
    default:
        log("opcode " + std::to_string(message->opcode) + " ignored");
        return {};
    }
    auto decoded = wire::ViewerToHub::decode(message->payload);
    if (!decoded) {
        log("a message did not read: " + std::string(decoded.error().text()));
        return {};
    }
    // Decoding has two layers: an error above means malformed bytes, while an empty value here
    // means a tag that is not known. Neither ends the watch.
    if (!decoded->has_value()) {
        log("message with tag " + tag_text(message->payload.front()) + " ignored");
        return {};
    }
    return Read{false, std::move(*decoded)};
}

void ViewerLink::close(std::uint16_t code, std::string_view reason) {
    // Without a close frame on the wire there is no answer to wait for.
    if (!sent(sim_common::write_close(socket_, code, reason, std::nullopt, scratch_))) {
        return;
    }
    camera_protocol::message_reader::Reader reader;
    sim_common::await_close_answer(reader, socket_, sim_common::CLOSE_ANSWER_WAIT_US);
}

} // namespace hub_sim
