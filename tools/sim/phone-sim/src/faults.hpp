// What a phone does on its connection once it misbehaves for good: it sends
// bytes that are no messages at all, or it falls silent, and either way holds
// the connection until the plug-in ends it or phone-sim stops.
#pragma once

#include "sim_common/log.hpp"

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace phone_sim {

// The same pseudo-random bytes on every run, `count` of them from `state`.
std::vector<std::uint8_t> garbage(std::uint32_t& state, std::size_t count);

// Sends GARBAGE_CHUNK bytes of garbage about ten times a second until a
// write fails, the plug-in ends the connection or `stopping` is set.
void send_garbage(camera_protocol::Socket& socket, const std::atomic<bool>& stopping,
                  const sim_common::Log& log);
inline constexpr std::size_t GARBAGE_CHUNK = 4096;

// Sends nothing and drops what the plug-in sends until it ends the
// connection or `stopping` is set.
void hold_mute(camera_protocol::Socket& socket, const std::atomic<bool>& stopping,
               const sim_common::Log& log);

} // namespace phone_sim
