// srt-sender's command line: one synthetic camera, the port it listens on and
// the SRT latency it asks for.
#pragma once

#include "sim_common/camera_setup.hpp"
#include "sim_common/option_values.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace srt_sender {

using media_gen::Result;

struct Options : sim_common::SimulatorOptions {
    Options() : SimulatorOptions(0) {}

    sim_common::CameraSetup camera;
    std::uint32_t latency_ms = 120; // SRT's own default
};

// Reads the arguments after the program name; --camera is required, and only
// H.264 without sound is sent.
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string usage();

// The listener's address for libavformat's srt protocol (whose latency is in
// microseconds).
std::string listener_url(std::uint16_t port, std::uint32_t latency_ms);

// The address a player calls to watch it, with the same latency.
std::string caller_url(std::uint16_t port, std::uint32_t latency_ms);

} // namespace srt_sender
