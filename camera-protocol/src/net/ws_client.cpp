// The client's opening handshake on a socket, and connecting to a hub.
#include "camera_protocol/ws.hpp"

#include "parse/ws_text.hpp"

namespace camera_protocol::ws {
namespace {

// Names and values of the extra headers are copied in as they stand, so handshake runs
// check_headers before it calls this.
std::string request_head(std::string_view host, std::string_view path, std::string_view key,
                         const Headers& headers) {
    std::string head;
    head.append("GET ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
    head.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ");
    head.append(key).append("\r\nSec-WebSocket-Version: 13\r\n");
    for (const auto& [name, value] : headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    // Together with the line end before it, this makes the CR LF CR LF that ends the head, even
    // when there are no extra headers.
    head.append("\r\n");
    return head;
}

} // namespace

// The timeout is given afresh to the resolving, the TCP connect and the handshake, so the whole
// call can last longer than one timeout. A null breaker means that nothing can cancel it.
IoResult<Connection> connect(std::string_view url, Duration timeout, std::uint64_t nonce,
                             const Headers& headers, WaitBreaker* breaker) {
    auto address = split_url(url);
    if (!address) {
        return unexpected(std::move(address).error());
    }
    Cancelled cancelled;
    if (breaker != nullptr) {
        cancelled = [breaker] { return breaker->ended(); };
    }
    auto resolved = resolve(address->authority, timeout, cancelled);
    if (!resolved) {
        return unexpected(std::move(resolved).error());
    }
    if (resolved->empty()) {
        return unexpected(invalid("the hub address did not resolve"));
    }
    // Only the first resolved address is tried; when it fails, the others are not.
    auto socket = Socket::connect_tcp(resolved->front(), timeout, cancelled);
    if (!socket) {
        return unexpected(std::move(socket).error());
    }
    // The handshake takes no cancel callback, so the breaker is given the socket before it starts.
    // A refused hold ends the attempt as timed_out.
    if (breaker != nullptr && !breaker->hold(*socket)) {
        return unexpected(io_error(IoKind::timed_out, "the connection was given up"));
    }
    auto connection = handshake(std::move(socket).value(), address->authority, address->path,
                                timeout, nonce, headers);
    // Let go after a failed handshake as well as a good one, since the result is passed on
    // unchecked.
    if (breaker != nullptr) {
        breaker->let_go();
    }
    return connection;
}

IoResult<Connection> handshake(Socket socket, std::string_view host, std::string_view path,
                               Duration timeout, std::uint64_t nonce, const Headers& headers) {
    // Every early return drops `socket`, which closes the stream.
    if (auto checked = check_headers(headers); !checked) {
        return unexpected(std::move(checked).error());
    }
    if (auto set = socket.set_write_timeout(timeout); !set) {
        return unexpected(std::move(set).error());
    }
    std::string key = client_key(nonce);
    std::string request = request_head(host, path, key, headers);
    if (auto written = socket.write_all(text_bytes(request)); !written) {
        return unexpected(std::move(written).error());
    }
    // The deadline covers the whole head, however many reads it takes.
    auto head = read_head(socket, std::chrono::steady_clock::now() + timeout,
                          "the hub's handshake response is too long");
    if (!head) {
        return unexpected(std::move(head).error());
    }
    // read_head leaves the time that remained before its last byte as the read timeout, which
    // would otherwise cut off later waits for frames.
    if (auto cleared = socket.set_read_timeout(std::nullopt); !cleared) {
        return unexpected(std::move(cleared).error());
    }
    // Needs the very key that was sent, because the hub's accept value is derived from it.
    auto hub = parse_response(*head, key);
    if (!hub) {
        return unexpected(std::move(hub).error());
    }
    return Connection{std::move(socket), std::move(hub).value()};
}

} // namespace camera_protocol::ws
