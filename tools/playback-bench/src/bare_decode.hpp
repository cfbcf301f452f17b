// The cost of decoding alone: a stretch of a camera's stream is recorded
// through an ordinary watch, then decoded with the plug-in's decoder on this
// thread, with nothing else around it.
#pragma once

#include "camera_protocol/wire_camera.hpp"
#include "media_gen/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace playback_bench {

using media_gen::Result;

struct RecordedStream {
    camera_protocol::wire::StreamConfig config;
    std::vector<std::vector<std::uint8_t>> access_units; // from a key frame, in order
    std::uint64_t bytes = 0;
};

// Watches `camera` on the hub at `hub` until `pictures` video frames in
// sequence, starting with a key frame, have come (at most `timeout_ms`).
Result<RecordedStream> record_stream(const std::string& hub, const std::string& camera,
                                     std::uint32_t pictures, std::uint32_t timeout_ms);

struct DecodeCost {
    std::uint64_t pictures = 0;
    std::uint64_t interval_ns = 0; // between access units given; 0: back to back
    std::uint64_t cpu_ns = 0;      // this thread's CPU time inside the decode calls
    std::uint64_t wall_ns = 0;     // elapsed time inside the decode calls
    // Each timed picture's decode call, from the unit going in to the picture
    // coming out, milliseconds.
    std::vector<double> picture_wall_ms;
};

// Decodes the recorded stream over and over on one decoder (a first pass
// untimed, then timed passes until at least `least_pictures` came out), each
// picture released at once. With a non-zero `interval_ns` each access unit
// goes in one interval after the one before, as a camera sends them; with 0,
// back to back.
Result<DecodeCost> bare_decode(const RecordedStream& stream, std::uint64_t least_pictures,
                               std::uint64_t interval_ns = 0);

} // namespace playback_bench
