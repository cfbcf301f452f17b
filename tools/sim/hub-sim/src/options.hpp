// hub-sim's command line: the cameras and roles it offers, the clips its
// replay watches play, how it takes cameras in and the faults it plays.
#pragma once

#include "clip_setup.hpp"
#include "ingest_options.hpp"

#include "sim_common/camera_setup.hpp"
#include "sim_common/log.hpp"
#include "sim_common/option_values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hub_sim {

using media_gen::Result;
using sim_common::Log;

// A camera of the hub: live ones stream, the others are only listed.
struct CameraSetup : sim_common::CameraSetup {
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

struct Options : sim_common::SimulatorOptions {
    Options() : SimulatorOptions(1432) {}

    std::vector<CameraSetup> cameras;
    std::vector<RoleSetup> roles;
    std::string key; // empty: no key asked for
    std::string hub_name = "hub-sim";
    std::string hub_id = "hub-sim-1";
    std::optional<std::uint64_t> gap_after;
    std::optional<std::uint64_t> reconfigure_after;
    std::optional<double> stop_after_seconds;
    std::optional<double> end_watch_after_seconds;
    std::string end_watch_reason = "the stream ended";
    // Faults of the live watch's stream itself (watch_faults.hpp).
    bool drip = false;
    std::optional<std::uint64_t> huge_frame_after;
    std::optional<std::uint64_t> stop_mid_frame_after;

    // Replay watches play these clips in order.
    std::vector<ClipSetup> clips;
    std::string replay_log; // empty: none
    double play_after_seconds = 0.5;
    double next_clip_after_seconds = 1.0;

    // Cameras streaming to the hub.
    IngestSetup ingest;
};

// The common camera fields (sim_common::parse_camera) and "live=0|1".
Result<CameraSetup> parse_camera(std::string_view text);
// "meet=m1,day=d1,platform=p1,role=main,camera=cam1".
Result<RoleSetup> parse_role(std::string_view text);

// The arguments after the program name; "--name value" or "--name=value".
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string usage();

} // namespace hub_sim
