// The text of the opening handshakes: the client's key, a hub address taken
// apart, and the checks of a response head and of a request head. The heads
// are read off the socket in net/.
#include "camera_protocol/peer_text.hpp"
#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"
#include "parse/ws_text.hpp"

namespace camera_protocol::ws {
namespace {

// Connection is a comma-separated list, so each entry is trimmed and compared on its own:
// "keep-alive, Upgrade" fails on its first entry and matches on its second. With no comma left,
// find() gives npos, substr() takes the whole rest, and the loop ends after that last entry.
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
    // The prefix is 12 characters long, so index 12 is read only when the line is longer. The
    // check keeps "HTTP/1.1 1010" from passing as a 101.
    return status_line.starts_with("HTTP/1.1 101") &&
           (status_line.size() == 12 || status_line[12] == ' ');
}

// Neither header is a normal answer and gives an empty optional. One without the other, or an id
// that is_obs_id() rejects, fails the whole handshake in parse_response().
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

std::string client_key(std::uint64_t nonce) {
    std::array<std::uint8_t, 16> bytes{};
    // A WebSocket key is 16 bytes before base64, so the nonce's 8 bytes, lowest first, are written
    // twice. The same nonce gives the same key.
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = bytes[i + 8] = static_cast<std::uint8_t>(nonce >> (8 * i));
    }
    return base64(bytes);
}

IoResult<HubIdentity> parse_response(std::string_view head, std::string_view key) {
    // Without a '\r' the whole head counts as the status line.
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
    // All three headers must be right. The accept value is compared exactly, since case matters in
    // base64, and it must be derived from the same key that went out in the request.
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

IoResult<Request> parse_request(std::string_view head) {
    constexpr std::string_view METHOD = "GET ";
    constexpr std::string_view VERSION = " HTTP/1.1";
    std::string text = utf8_lossy(head);
    // The line is a view into text, the converted copy, which has to live until the path has been
    // copied out of it.
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // "GET HTTP/1.1" is 12 characters and passes both the prefix and the suffix test by sharing
    // one space. The length check asks for at least 4 + 9 = 13, which also keeps the subtraction
    // for the path below from wrapping.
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
    // A name without an id, or an id without a name, leaves the camera unset and the request still
    // succeeds, unlike the rule in obs_identity().
    if (name && id) {
        request.camera = CameraIdentity{percent_decode(*name), std::move(*id)};
    }
    return request;
}

} // namespace camera_protocol::ws
