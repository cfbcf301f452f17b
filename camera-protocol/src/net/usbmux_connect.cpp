// Asking the multiplexer, on a connection to it, to join that connection to
// a port of a phone.
#include "camera_protocol/usbmux.hpp"

#include <chrono>

namespace camera_protocol::usbmux {
namespace {

// Bounds the waits for the multiplexer's answer to Connect; reach_camera lifts it again once the
// answer is in.
constexpr auto ANSWER_LIMIT = std::chrono::seconds(5);

} // namespace

// The header is built from the payload's size, so the payload comes first. Both are joined in one
// buffer and go out through a single write_all.
IoResult<void> request(Socket& connection, std::string_view message_type, std::string_view body) {
    const std::string text = payload(message_type, body);
    const auto head = header(static_cast<std::uint32_t>(text.size()));
    std::vector<std::uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return connection.write_all(bytes);
}

IoResult<void> connect(Socket& connection, std::uint64_t device, std::uint16_t port) {
    if (auto sent = request(connection, "Connect", connect_body(device, port)); !sent) {
        return sent;
    }
    return result(connection);
}

// Takes the socket over: on failure it is dropped here, on success the same socket comes back, now
// joined to the phone's port.
IoResult<Socket> reach_camera(Socket connection, std::uint64_t device) {
    if (auto limited = connection.set_read_timeout(ANSWER_LIMIT); !limited) {
        return unexpected(std::move(limited).error());
    }
    if (auto joined = connect(connection, device, CAMERA_PORT); !joined) {
        return unexpected(std::move(joined).error());
    }
    // Left in place, the limit would also fail later reads whenever the camera stayed quiet for
    // five seconds.
    if (auto cleared = connection.set_read_timeout(std::nullopt); !cleared) {
        return unexpected(std::move(cleared).error());
    }
    return connection;
}

} // namespace camera_protocol::usbmux
