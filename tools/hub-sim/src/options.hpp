// hub-sim's command line: the cameras and roles it offers and the faults it plays.
#pragma once

#include "media_gen/result.hpp"
#include "media_gen/video_encoder.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub_sim {

using media_gen::Result;

struct CameraSetup {
    std::string id;
    std::string name;
    media_gen::VideoCodec codec = media_gen::VideoCodec::h264;
    std::uint16_t width = 640;
    std::uint16_t height = 360;
    std::uint16_t fps = 30;
    std::uint32_t bit_rate = 1'500'000;
    std::uint32_t keyint = 0; // 0: one second of pictures
    bool sound = false;
    std::uint8_t channels = 2;
    bool live = true;
};

// Who holds a camera role on a platform; no camera: the role is open.
struct RoleSetup {
    std::string meet;
    std::string day;
    std::string platform;
    std::string role;
    std::optional<std::string> camera;
};

struct Options {
    std::uint16_t port = 1432;
    std::vector<CameraSetup> cameras;
    std::vector<RoleSetup> roles;
    std::string key; // empty: no key asked for
    std::string hub_name = "hub-sim";
    std::string hub_id = "hub-sim-1";
    double loop_seconds = 2.0;
    std::string capture_log; // empty: none
    std::optional<std::uint64_t> gap_after;
    std::optional<std::uint64_t> reconfigure_after;
    std::optional<double> stop_after_seconds;
    std::optional<double> end_watch_after_seconds;
    bool help = false;
};

// "id=cam1,name=\"Platform A main\",codec=h264,size=640x360,..."; a value may
// be put in double quotes to hold commas.
Result<CameraSetup> parse_camera(std::string_view text);
// "meet=m1,day=d1,platform=p1,role=main,camera=cam1".
Result<RoleSetup> parse_role(std::string_view text);

// The arguments after the program name; "--name value" or "--name=value".
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string usage();

} // namespace hub_sim
