// The replay source's status line.
#pragma once

#include "replay/replay_source_state.hpp"

#include <string>

namespace obs_camera_plugin::replay {

// The stored status when it belongs to the current settings, else "Orvanta isn't answering".
std::string status(ReplaySourceState& shared);

// Stores a status for `generation` and refreshes an open properties view when
// the text changed.
void publish_status(ReplaySourceState& shared, std::uint64_t generation, ReplayStatus status);

} // namespace obs_camera_plugin::replay
