/*
 * Gives tests a client connection to the simulator and turns what arrives on it into text or a yes
 * or no. A connection gets its read limit when it is opened; listening then sends the request and
 * takes in the answer, which leaves the socket ready for next_event.
 */
#include "mux_client.hpp"

#include "camera_protocol/usbmux.hpp"

#include <poll.h>

namespace usbmux_sim::testing {

namespace usbmux = camera_protocol::usbmux;
using camera_protocol::IoResult;
using camera_protocol::Socket;

namespace {

// A missing field, or one that is neither string nor integer, becomes "?", so a malformed event
// fails a text comparison instead of dereferencing null.
std::string text_of(const usbmux::Value* value) {
    if (value == nullptr) {
        return "?";
    }
    if (const auto* text = value->string()) {
        return *text;
    }
    if (const auto* number = value->integer()) {
        return std::to_string(*number);
    }
    return "?";
}

} // namespace

IoResult<Socket> connected(const std::string& path) {
    auto socket = Socket::connect_unix(path);
    if (socket) {
        (void)socket->set_read_timeout(READ_LIMIT);
    }
    return socket;
}

IoResult<Socket> listening(const std::string& path) {
    auto socket = connected(path);
    if (!socket) {
        return socket;
    }
    if (auto sent = usbmux::request(*socket, "Listen", ""); !sent) {
        return camera_protocol::unexpected(std::move(sent).error());
    }
    // The answer must be read here, or next_event would take it for the first event.
    if (auto answer = usbmux::result(*socket); !answer) {
        return camera_protocol::unexpected(std::move(answer).error());
    }
    return socket;
}

std::string next_event(Socket& socket) {
    auto event = usbmux::read(socket);
    if (!event) {
        return "error: " + event.error().message;
    }
    std::string text = text_of(event->get("MessageType")) + " " + text_of(event->get("DeviceID"));
    if (const usbmux::Value* properties = event->get("Properties")) {
        text += " " + text_of(properties->get("SerialNumber")) + " " +
                text_of(properties->get("ConnectionType"));
    }
    return text;
}

bool quiet_for(Socket& socket, std::chrono::milliseconds wait) {
    pollfd waiting{socket.fd(), POLLIN, 0};
    // Zero means the time ran out. Data, a closed peer or a poll error all give false, and no
    // bytes are consumed.
    return ::poll(&waiting, 1, static_cast<int>(wait.count())) == 0;
}

bool ends(Socket& socket) {
    std::uint8_t byte = 0;
    // A read of zero bytes marks the end; a pending byte or a read error, such as a timeout, gives
    // false.
    auto got = socket.read_some({&byte, 1});
    return got && *got == 0;
}

} // namespace usbmux_sim::testing
