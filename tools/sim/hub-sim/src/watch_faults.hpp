// The byte-level faults of a live watch's stream: a stream written one byte
// per write, a frame head that announces 2^63 payload bytes, and a hub that
// stops itself between two halves of a frame.
#pragma once

#include "camera_protocol/socket.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace hub_sim {

// Writes `bytes` one per write, with Nagle's delay off so that each may
// travel alone.
camera_protocol::IoResult<void> drip_bytes(camera_protocol::Socket& socket,
                                           std::span<const std::uint8_t> bytes);

// The head of an unmasked, final binary frame whose 64-bit length is 2^63:
// the top bit the protocol reserves is set.
std::array<std::uint8_t, 10> huge_frame_head();

// Stops the whole process (SIGSTOP) until someone sends it SIGCONT; true once
// per process, false for every later call, which returns at once.
bool stop_process_once();

} // namespace hub_sim
