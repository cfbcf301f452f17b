#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"

#include "camera_protocol/peer_text.hpp"
#include "parse/ws_text.hpp"

namespace camera_protocol::ws {
namespace {

bool has_upgrade_token(std::string_view connection) {
    while (true) {
        auto comma = connection.find(',');
        if (equals_ignoring_case(trim(connection.substr(0, comma)), "upgrade")) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        connection.remove_prefix(comma + 1);
    }
}

// "HTTP/1.1 101", alone or followed by a space and a reason.
bool is_switching(std::string_view status_line) {
    return status_line.starts_with("HTTP/1.1 101") &&
           (status_line.size() == 12 || status_line[12] == ' ');
}

std::string request_head(std::string_view host, std::string_view path, std::string_view key,
                         const Headers& headers) {
    std::string head;
    head.append("GET ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
    head.append("\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ");
    head.append(key).append("\r\nSec-WebSocket-Version: 13\r\n");
    for (const auto& [name, value] : headers) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

IoResult<std::optional<ObsIdentity>> obs_identity(std::string_view head) {
    auto name = header(head, "brannovale-obs");
    auto id = header(head, "brannovale-obs-id");
    if (!name && !id) {
        return std::optional<ObsIdentity>();
    }
    if (!name || !id || !is_obs_id(*id)) {
        return unexpected(invalid("the OBS gave no valid id"));
    }
    return std::optional<ObsIdentity>(ObsIdentity{percent_decode(*name), std::move(*id)});
}

} // namespace

IoResult<HubAddress> split_url(std::string_view url) {
    constexpr std::string_view SCHEME = "ws://";
    if (!url.starts_with(SCHEME)) {
        return unexpected(invalid("the hub address must start with ws://"));
    }
    std::string_view rest = url.substr(SCHEME.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return HubAddress{std::string(rest), "/"};
    }
    return HubAddress{std::string(rest.substr(0, slash)), std::string(rest.substr(slash))};
}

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
    auto socket = Socket::connect_tcp(resolved->front(), timeout, cancelled);
    if (!socket) {
        return unexpected(std::move(socket).error());
    }
    if (breaker != nullptr && !breaker->hold(*socket)) {
        return unexpected(io_error(IoKind::timed_out, "the connection was given up"));
    }
    auto connection = handshake(std::move(socket).value(), address->authority, address->path,
                                timeout, nonce, headers);
    if (breaker != nullptr) {
        breaker->let_go();
    }
    return connection;
}

std::string client_key(std::uint64_t nonce) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = bytes[i + 8] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    return base64(bytes);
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
    auto head = read_head(socket, std::chrono::steady_clock::now() + timeout,
                          "the hub's handshake response is too long");
    if (!head) {
        return unexpected(std::move(head).error());
    }
    if (auto cleared = socket.set_read_timeout(std::nullopt); !cleared) {
        return unexpected(std::move(cleared).error());
    }
    auto hub = parse_response(*head, key);
    if (!hub) {
        return unexpected(std::move(hub).error());
    }
    return Connection{std::move(socket), std::move(hub).value()};
}

IoResult<HubIdentity> parse_response(std::string_view head, std::string_view key) {
    std::string_view status_line = head.substr(0, head.find('\r'));
    if (!is_switching(status_line)) {
        return unexpected(
            io_error(IoKind::connection_refused,
                     "the hub refused the camera: " + one_line_peer_text(status_line)));
    }
    std::string text = utf8_lossy(head);
    auto upgrade = header(text, "Upgrade");
    auto connection = header(text, "Connection");
    auto accept = header(text, "Sec-WebSocket-Accept");
    if (!upgrade || !equals_ignoring_case(*upgrade, "websocket") || !connection ||
        !has_upgrade_token(*connection) || !accept || *accept != accept_key(key)) {
        return unexpected(invalid("the hub's answer is not a WebSocket's"));
    }
    auto obs = obs_identity(text);
    if (!obs) {
        return unexpected(std::move(obs).error());
    }
    return HubIdentity{header(text, "brannovale-hub"), header(text, "brannovale-hub-id"),
                       std::move(obs).value()};
}

} // namespace camera_protocol::ws
