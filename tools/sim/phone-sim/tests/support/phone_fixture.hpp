// phone-sim in-process for a test, with quick options, and short texts for
// the camera messages it sends so that tests can compare sequences.
#pragma once

#include "phone.hpp"
#include "plugin_side.hpp"
#include "running_simulator.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace phone_sim::testing {

inline constexpr std::string_view TEST_CAMERA =
    "id=cam7,name=Platform B/ä phone,size=160x90,sound=1";

// `camera` on a free port with a one-second loop, followed by `more` arguments.
Options phone_options(const std::vector<std::string>& more = {},
                      std::string_view camera = TEST_CAMERA);

using RunningPhone = sim_common::testing::RunningSimulator<Phone>;

// Dials the phone and admits it.
media_gen::Result<PluginSide> admitted(std::uint16_t port);

// "hello 5 cam7 phone NAME", "controls 128", "config 1 160x90 aac",
// "video 3" / "video 0 key", "sound 2", "ping 1", ...
std::string event(const camera_protocol::wire::CameraMessage& message);

// The events of the next `count` messages, Pings left out; a failed read ends
// the list with its error.
std::vector<std::string> events(PluginSide& plugin, std::size_t count);

} // namespace phone_sim::testing
