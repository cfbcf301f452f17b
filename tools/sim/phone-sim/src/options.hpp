// phone-sim's command line: the camera it plays and the faults it commits.
#pragma once

#include "sim_common/camera_setup.hpp"
#include "sim_common/option_values.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace phone_sim {

using media_gen::Result;

// What the upgrade request says about the camera.
enum class IdentityHeaders {
    own,   // the camera's name and id
    other, // another camera's (Options::other_id, other_name)
    none,
};

struct Options : sim_common::SimulatorOptions {
    Options() : SimulatorOptions(14320) {}

    sim_common::CameraSetup camera;

    // False: the phone takes the connection and never asks to stream.
    bool send_request = true;
    // False: once admitted the phone sends nothing, only reads the plug-in.
    bool stream_when_admitted = true;
    IdentityHeaders identity = IdentityHeaders::own;
    std::string other_id;
    std::string other_name;
    std::uint16_t hello_version = 5;
    bool frame_before_config = false;
    std::optional<std::uint64_t> repeat_seq_after;
    std::optional<double> silent_after_seconds;
    std::optional<double> close_after_seconds;
    std::string close_reason = "the phone stopped streaming";
    std::optional<double> garbage_after_seconds;
    std::optional<double> vanish_mid_frame_after_seconds;
    bool controls_without_sound_bit = false;
};

// The arguments after the program name; "--name value" or "--name=value".
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string usage();

} // namespace phone_sim
