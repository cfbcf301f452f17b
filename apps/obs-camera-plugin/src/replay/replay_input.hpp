// The replay source as the engine runs it: its input and its worker's loop.
#pragma once

#include "core/input.hpp"
#include "replay/replay_source_state.hpp"

#include <cstdint>
#include <memory>

namespace obs_camera_plugin {

using ReplayInput = Input<ReplaySourceState>;

std::unique_ptr<ReplayInput> start_replay(std::shared_ptr<Host> host, hub::Target settings,
                                          std::uint64_t frame_interval_us);

// The loop the replay source's worker thread runs.
void run_replay(std::shared_ptr<ReplaySourceState> shared);

} // namespace obs_camera_plugin
