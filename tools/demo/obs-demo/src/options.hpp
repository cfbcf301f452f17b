// obs-demo's command line.
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace obs_demo {

using media_gen::Result;

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Options {
    std::string module;     // the built brannovale-camera.so
    std::string hub_sim;    // the built hub-sim program
    std::string phone_sim;  // the built phone-sim program (--direct, --wifi)
    std::string usbmux_sim; // the built usbmux-sim program (--direct)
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
