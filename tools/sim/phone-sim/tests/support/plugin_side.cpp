/*
 * Plays the plug-in with the usual roles crossed: it opens the TCP connection, yet the phone sends
 * the upgrade request and this side answers it. dial() comes first and keeps the socket, the
 * request's head and its parsed form; admit() or refuse() then answers, and messages flow only
 * after admit(). The writers share one scratch buffer.
 */
#include "plugin_side.hpp"

#include "stream_reading.hpp"

#include "sim_common/close_frame.hpp"

namespace phone_sim::testing {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
using camera_protocol::IoResult;
using media_gen::failure;
using sim_common::testing::PEER_TIMEOUT;

IoResult<void> write_text(camera_protocol::Socket& socket, std::string_view text) {
    return socket.write_all(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace

media_gen::Result<PluginSide> PluginSide::dial(std::uint16_t port) {
    auto socket = sim_common::testing::connect_loopback(port);
    if (!socket) {
        return failure(std::move(socket).error());
    }
    PluginSide side;
    side.socket_ = std::move(socket).value();
    (void)side.socket_.set_write_timeout(PEER_TIMEOUT);
    // The time limit is a fixed point in time, computed before reading starts.
    auto head = ws::read_head(side.socket_, std::chrono::steady_clock::now() + PEER_TIMEOUT,
                              "the camera's request is too long");
    if (!head) {
        return failure(head.error().message);
    }
    side.head_ = std::move(head).value();
    auto request = ws::parse_request(side.head_);
    if (!request) {
        return failure(request.error().message);
    }
    side.request_ = std::move(request).value();
    return side;
}

IoResult<void> PluginSide::admit() {
    // The name contains a space and a slash and is percent-encoded; the id is plain hex digits and
    // goes out as it is.
    const ws::Headers headers = {{"brannovale-obs", ws::percent_encode(OBS_NAME)},
                                 {"brannovale-obs-id", std::string(OBS_ID)}};
    return ws::accept(socket_, request_, headers);
}

IoResult<void> PluginSide::refuse() {
    // Written as raw text with no body; the blank line ends the head. The socket stays open
    // afterwards.
    return write_text(socket_, "HTTP/1.1 503 Service Unavailable\r\n\r\n");
}

IoResult<ws::Message> PluginSide::next(std::chrono::milliseconds timeout) {
    // Does not touch last_, so a Frame from next_camera_message() keeps its data across this call.
    return sim_common::testing::read_within(socket_, timeout);
}

media_gen::Result<wire::CameraMessage> PluginSide::next_camera_message() {
    return sim_common::testing::read_camera_message(socket_, last_);
}

IoResult<void> PluginSide::send(const wire::HubMessage& message) {
    return send_bytes(wire::HubMessage::to_vec(message));
}

IoResult<void> PluginSide::send_bytes(std::span<const std::uint8_t> payload) {
    // The payload goes out as a single part. No mask is given because WebSocket masks only what
    // the side that sent the upgrade request writes.
    const ws::Bytes parts[] = {payload};
    return ws::write_message(socket_, ws::opcode::binary, parts, std::nullopt, scratch_);
}

IoResult<void> PluginSide::send_close(std::uint16_t code, std::string_view reason) {
    return sim_common::write_close(socket_, code, reason, std::nullopt, scratch_);
}

} // namespace phone_sim::testing
