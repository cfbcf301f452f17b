/*
 * Plays the viewer's end of hub-sim: a one-shot HTTP GET and a WebSocket watch. http_get opens its
 * own socket, sends one request and splits the answer into head and body. Viewer::connect does the
 * handshake and keeps the connection, from which messages are then read raw or decoded, while the
 * send methods write masked messages to the same socket. Failures come back as error results for
 * the test to report.
 */
#include "client.hpp"

#include "stream_reading.hpp"

#include "sim_common/close_frame.hpp"

#include "camera_protocol/clock.hpp"

namespace hub_sim::testing {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
using camera_protocol::IoResult;
using media_gen::failure;

using sim_common::testing::PEER_TIMEOUT;

} // namespace

media_gen::Result<HttpAnswer> http_get(std::uint16_t port, const std::string& target,
                                       const ws::Headers& headers) {
    auto socket = sim_common::testing::connect_loopback(port);
    if (!socket) {
        return failure(std::move(socket).error());
    }
    (void)socket->set_read_timeout(PEER_TIMEOUT);
    (void)socket->set_write_timeout(PEER_TIMEOUT);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) {
        request += name + ": " + value + "\r\n";
    }
    // Asks the server to close after answering, which is what ends the read loop below; no
    // Content-Length is looked at.
    request += "Connection: close\r\n\r\n";
    if (auto written = socket->write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
        !written) {
        return failure(written.error().message);
    }
    std::string answer;
    std::uint8_t buffer[4096];
    // The cap is tested before each read, so the answer can pass 1 MiB by less than one 4096-byte
    // buffer. Reaching it ends the loop just as a close does.
    while (answer.size() < 1024 * 1024) {
        auto got = socket->read_some(buffer);
        if (!got) {
            return failure(got.error().message);
        }
        if (*got == 0) {
            break;
        }
        answer.append(reinterpret_cast<const char*>(buffer), *got);
    }
    auto blank = answer.find("\r\n\r\n");
    if (blank == std::string::npos) {
        return failure("the answer has no blank line");
    }
    HttpAnswer result;
    // The head keeps its blank line, so each header, even the last, ends in CRLF and can be
    // searched for that way. For "HTTP/1.1 200 OK", a blank line and "{}", the blank line is found
    // at 15, the head is 19 bytes and the body is "{}".
    result.head = answer.substr(0, blank + 4);
    result.body = answer.substr(blank + 4);
    result.status_line = answer.substr(0, answer.find("\r\n"));
    return result;
}

IoResult<Viewer> Viewer::connect(std::uint16_t port, const std::string& target,
                                 const ws::Headers& headers) {
    auto connection = ws::connect("ws://127.0.0.1:" + std::to_string(port) + target, PEER_TIMEOUT,
                                  camera_protocol::now_us(), headers);
    if (!connection) {
        return camera_protocol::unexpected(std::move(connection).error());
    }
    Viewer viewer;
    viewer.connection_ = std::move(connection).value();
    return viewer;
}

IoResult<ws::Message> Viewer::next() {
    return sim_common::testing::read_within(connection_.socket);
}

media_gen::Result<wire::CameraMessage> Viewer::next_camera_message() {
    // Passes last_ along with the socket, so the message storage belongs to the viewer and not to
    // this call.
    return sim_common::testing::read_camera_message(connection_.socket, last_);
}

media_gen::Result<wire::HubToViewer> Viewer::next_hub_message() {
    auto message = next();
    if (!message) {
        return failure("reading failed: " + message.error().message);
    }
    // Stored in the viewer before decoding, so the payload outlives this call. The next decoded
    // read replaces it, so anything still referring to it must be used before then.
    last_ = std::move(message).value();
    if (last_.opcode == ws::opcode::close) {
        return failure("close " + sim_common::close_text(sim_common::read_close(last_.payload)));
    }
    if (last_.opcode != ws::opcode::binary) {
        return failure("opcode " + std::to_string(last_.opcode));
    }
    auto decoded = wire::HubToViewer::decode(last_.payload);
    if (!decoded) {
        return failure(std::string(decoded.error().text()));
    }
    return std::move(decoded).value();
}

IoResult<void> Viewer::send_sound(bool wanted) {
    return send(wire::ViewerToHub{wire::Sound{wanted}});
}

IoResult<void> Viewer::send(const wire::ViewerToHub& message) {
    // Kept in a named local so the encoded bytes stay alive until the write has finished.
    auto bytes = wire::ViewerToHub::to_vec(message);
    const ws::Bytes parts[] = {bytes};
    return ws::write_message(connection_.socket, ws::opcode::binary, parts, ws::MaskKey{1, 2, 3, 4},
                             scratch_);
}

IoResult<void> Viewer::send_close() {
    // The close code goes out high byte first: 0x03E8 is 3 * 256 + 232 = 1000, a normal close,
    // sent without a reason.
    const std::uint8_t code[] = {0x03, 0xE8};
    const ws::Bytes parts[] = {code};
    return ws::write_message(connection_.socket, ws::opcode::close, parts, ws::MaskKey{1, 2, 3, 4},
                             scratch_);
}

std::optional<std::uint16_t> close_code(const ws::Message& message) {
    // Other opcodes give no code, so a caller can pass each message in turn and stop at the first
    // value.
    if (message.opcode != ws::opcode::close) {
        return std::nullopt;
    }
    return sim_common::read_close(message.payload).code;
}

} // namespace hub_sim::testing
