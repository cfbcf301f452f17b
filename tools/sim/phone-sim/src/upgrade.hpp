// The phone's side of the opening handshake. The plug-in opens the connection;
// the phone then asks to stream with a WebSocket upgrade request naming its
// camera, and the plug-in answers as a hub would: 101 with its own identity,
// or a refusal.
#pragma once

#include "options.hpp"

#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace phone_sim {

inline constexpr std::string_view INGEST_PATH = "/local/camera/v1/ingest";

// "brannovale-camera" (the name, percent-encoded) and "brannovale-camera-id",
// for the camera the options name; nothing with --no-identity.
camera_protocol::ws::Headers identity_headers(const Options& options);

// The whole request: the upgrade to INGEST_PATH, then the identity headers.
std::string upgrade_request(std::string_view host, std::string_view key,
                            const camera_protocol::ws::Headers& identity);

// An answer other than 101, e.g. "HTTP/1.1 503 Service Unavailable".
struct Refused {
    std::string status_line;
};

// A 101: the hub's identity, and the status line it came with.
struct Admitted {
    std::string status_line;
    camera_protocol::ws::HubIdentity hub;
};

using Answer = std::variant<Admitted, Refused>;

// Sends the request with the key made from `nonce` and reads the answer
// within 2 s. A 101 that is not a WebSocket's, or names the OBS badly, fails.
camera_protocol::IoResult<Answer> ask_to_stream(camera_protocol::Socket& socket,
                                                std::string_view host,
                                                const camera_protocol::ws::Headers& identity,
                                                std::uint64_t nonce);

} // namespace phone_sim
