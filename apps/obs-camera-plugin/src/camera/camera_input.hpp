// The camera source as the engine runs it: its input and its worker's loop.
#pragma once

#include "camera/camera_source_state.hpp"
#include "core/input.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace obs_camera_plugin {

using CameraInput = Input<CameraSourceState>;

// A camera source whose worker keeps its timing logs in `config_dir`.
std::unique_ptr<CameraInput> start_camera(std::shared_ptr<Host> host, Settings settings,
                                          std::uint64_t frame_interval_us,
                                          std::filesystem::path config_dir);

// The loop the camera source's worker thread runs.
void run_camera(std::shared_ptr<CameraSourceState> shared, std::filesystem::path config_dir);

} // namespace obs_camera_plugin
