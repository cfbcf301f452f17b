/*
 * Builds the phone's WebSocket upgrade request, sends it over an already open socket and sorts the
 * answer into admitted, refused or failed. One key, made from the nonce, goes into the request and
 * is then used to check the response.
 */
#include "upgrade.hpp"

#include <chrono>

namespace phone_sim {

namespace ws = camera_protocol::ws;
using camera_protocol::unexpected;

namespace {

constexpr auto ANSWER_TIMEOUT = std::chrono::seconds(2);

} // namespace

// The name is percent-encoded because it may hold spaces or non-ASCII letters; the id goes out as
// it stands.
ws::Headers identity_headers(const Options& options) {
    switch (options.identity) {
    case IdentityHeaders::own:
        return {{"brannovale-camera", ws::percent_encode(options.camera.name)},
                {"brannovale-camera-id", options.camera.id}};
    case IdentityHeaders::other:
        return {{"brannovale-camera", ws::percent_encode(options.other_name)},
                {"brannovale-camera-id", options.other_id}};
    case IdentityHeaders::none:
        break;
    }
    return {};
}

std::string upgrade_request(std::string_view host, std::string_view key,
                            const ws::Headers& identity) {
    std::string request =
        "GET " + std::string(INGEST_PATH) + " HTTP/1.1\r\nHost: " + std::string(host) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(key) +
        "\r\nSec-WebSocket-Version: 13\r\n";
    for (const auto& [name, value] : identity) {
        request += name + ": " + value + "\r\n";
    }
    // The empty line ends the request head; without it the other side would keep waiting for more
    // headers.
    return request + "\r\n";
}

camera_protocol::IoResult<Answer> ask_to_stream(camera_protocol::Socket& socket,
                                                std::string_view host, const ws::Headers& identity,
                                                std::uint64_t nonce) {
    const std::string key = ws::client_key(nonce);
    const std::string request = upgrade_request(host, key, identity);
    if (auto written = socket.write_all(
            ws::Bytes(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
        !written) {
        return unexpected(std::move(written).error());
    }
    // One deadline covers the whole head, so an answer that trickles in gets no extra time.
    auto head = ws::read_head(socket, std::chrono::steady_clock::now() + ANSWER_TIMEOUT,
                              "the plug-in's answer is too long");
    if (!head) {
        return unexpected(std::move(head).error());
    }
    // The handshake's time limit must not carry over to the reads that follow on this socket.
    if (auto cleared = socket.set_read_timeout(std::nullopt); !cleared) {
        return unexpected(std::move(cleared).error());
    }
    std::string status_line = head->substr(0, head->find('\r'));
    auto hub = ws::parse_response(*head, key);
    if (!hub) {
        // A refusal is a valid answer, so it is returned as a value with its status line; other
        // parse errors fail the call.
        if (hub.error().kind == camera_protocol::IoKind::connection_refused) {
            return Answer{Refused{std::move(status_line)}};
        }
        return unexpected(std::move(hub).error());
    }
    return Answer{Admitted{std::move(status_line), std::move(hub).value()}};
}

} // namespace phone_sim
