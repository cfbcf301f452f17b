// The loop each input source's worker thread runs.
#pragma once

#include "core/source_state.hpp"

#include <filesystem>
#include <memory>

namespace obs_camera_plugin::worker {

void run_camera(std::shared_ptr<CameraShared> shared, std::filesystem::path config_dir);
void run_replay(std::shared_ptr<ReplayShared> shared);

} // namespace obs_camera_plugin::worker
