// One playback attempt of a camera source.
#pragma once

#include "hub/status.hpp"
#include "shared.hpp"

#include <filesystem>

namespace obs_camera_plugin::source {

// Plays the chosen camera until the stream ends, the settings change or the
// source stops. Success means it stopped for one of the latter reasons; an
// error says why the stream could not be had or ended.
hub::Result<void> watch(CameraShared& shared, const Settings& settings, std::uint64_t generation,
                        const std::filesystem::path& config_dir, hub::CameraState& state);

} // namespace obs_camera_plugin::source
