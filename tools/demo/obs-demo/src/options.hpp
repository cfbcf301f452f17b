// obs-demo's command line.
#pragma once

#include "media_gen/result.hpp"
#include "sim_common/option_values.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace obs_demo {

using media_gen::Result;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The built module and simulators (phone-sim for --direct and --wifi,
// usbmux-sim for --direct) come as sim_common's program paths.
struct Options : sim_common::ProgramPaths {
    std::string obs_sender; // the built obs-sender program (--send)
    bool direct = false;    // a phone on a simulated USB cable, no hub
    bool send = false;      // a camera sent by another OBS's send filter
    bool wifi = false;      // a phone announced by DNS-SD on lo, no hub, no cable
    bool replay = false;    // the hub's replay clips in a Brannovale Replay source
    std::uint32_t seconds = 10;
    std::string png = "demo-output.png";
    std::string codec = "h264";
    Size size{640, 360};
    Size canvas{320, 180};
    bool sound = true;
    bool verbose = false;
    bool help = false;
};

// The arguments after the program name; "--name value" or "--name=value".
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string usage();

} // namespace obs_demo
