#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"
#include "parse/ws_text.hpp"

namespace camera_protocol::ws {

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

IoResult<Request> parse_request(std::string_view head) {
    constexpr std::string_view METHOD = "GET ";
    constexpr std::string_view VERSION = " HTTP/1.1";
    std::string text = utf8_lossy(head);
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    if (line.size() < METHOD.size() + VERSION.size() || !line.starts_with(METHOD) ||
        !line.ends_with(VERSION)) {
        return unexpected(invalid("the camera did not ask for a WebSocket"));
    }
    Request request;
    request.path = line.substr(METHOD.size(), line.size() - METHOD.size() - VERSION.size());
    auto key = header(text, "Sec-WebSocket-Key");
    if (!key) {
        return unexpected(invalid("the camera's request has no Sec-WebSocket-Key"));
    }
    request.key = std::move(*key);
    auto name = header(text, "brannovale-camera");
    auto id = header(text, "brannovale-camera-id");
    if (name && id) {
        request.camera = CameraIdentity{percent_decode(*name), std::move(*id)};
    }
    return request;
}

IoResult<void> accept(Socket& socket, const Request& request, const Headers& headers) {
    if (auto checked = check_headers(headers); !checked) {
        return checked;
    }
    std::string response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Accept: ";
    response.append(accept_key(request.key)).append("\r\n");
    for (const auto& [name, value] : headers) {
        response.append(name).append(": ").append(value).append("\r\n");
    }
    response.append("\r\n");
    return socket.write_all(text_bytes(response));
}

} // namespace camera_protocol::ws
