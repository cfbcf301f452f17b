// One connection to Orvanta's replay watch: clips are prepared as Orvanta
// sends them, reported Ready, played on Play, reported Done.
#pragma once

#include "base/result.hpp"
#include "hub/target.hpp"
#include "replay/replay_source_state.hpp"

#include <cstdint>
#include <string>

namespace obs_camera_plugin::replay {

// Runs until the settings change, the source stops (both success) or the
// connection fails (its error). `name` starts every log line of the session.
Result<void> watch(ReplaySourceState& shared, const hub::Target& target, std::uint64_t generation,
                   const std::string& name);

} // namespace obs_camera_plugin::replay
