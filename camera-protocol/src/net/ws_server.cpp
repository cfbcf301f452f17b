// The server's side of the opening handshake on a socket.
#include "camera_protocol/ws.hpp"

#include "parse/ws_text.hpp"

namespace camera_protocol::ws {

// One deadline covers the whole head: with a timeout of 5 seconds, a camera sending one byte per
// second is cut off after about 5 seconds, not granted 5 more for each byte.
IoResult<Request> read_request(Socket& socket, Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto head = read_head(socket, deadline, "the camera's request is too long");
    if (!head) {
        return unexpected(std::move(head).error());
    }
    if (auto cleared = socket.set_read_timeout(std::nullopt); !cleared) {
        return unexpected(std::move(cleared).error());
    }
    return parse_request(*head);
}

// Answers a request that read_request returned. The headers are checked before anything is
// written, so a rejected one leaves no partial response on the socket.
IoResult<void> accept(Socket& socket, const Request& request, const Headers& headers) {
    if (auto checked = check_headers(headers); !checked) {
        return checked;
    }
    std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Accept: ";
    // Derived from the client's own key, which lets the client match the answer to its request.
    response.append(accept_key(request.key)).append("\r\n");
    for (const auto& [name, value] : headers) {
        response.append(name).append(": ").append(value).append("\r\n");
    }
    response.append("\r\n");
    return socket.write_all(text_bytes(response));
}

} // namespace camera_protocol::ws
