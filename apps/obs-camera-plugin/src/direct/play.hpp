// Playing an admitted phone: its camera messages go to the feed, our hub
// messages go back to it. `Service::play` runs this with the silence limits
// phones are held to; tests run it with shorter ones.
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "direct/feed.hpp"
#include "direct/service.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace obs_camera_plugin::direct {

// How long a phone may send nothing before its connection is given up.
struct SilenceLimits {
    // Until its Hello: the phone's app may still be starting its camera.
    std::uint64_t before_hello_us = 60'000'000;
    // Once streaming, a phone sends several messages a second.
    std::uint64_t after_hello_us = 5'000'000;
};

// The play loop of `Service::play`, with the given silence limits.
PlayEnd play_phone(Service& service, Feed& feed, camera_protocol::Socket& stream, bool over_cable,
                   const SilenceLimits& limits);

// Writes a hub message as one unmasked binary WebSocket message.
camera_protocol::IoResult<void> send(camera_protocol::Socket& stream,
                                     const camera_protocol::wire::HubMessage& message);

// Writes an unmasked pong frame carrying `payload` (at most 125 bytes).
camera_protocol::IoResult<void> send_pong(camera_protocol::Socket& stream,
                                          std::span<const std::uint8_t> payload);

// Writes a close frame with the code and reason; errors are ignored, since the
// connection ends either way.
void send_close(camera_protocol::Socket& stream, std::uint16_t code, std::string_view reason);

} // namespace obs_camera_plugin::direct
