// One playback attempt of a camera source.
#pragma once

#include "camera/camera_source_state.hpp"
#include "camera/status.hpp"

#include <filesystem>

namespace obs_camera_plugin::camera {

// Plays the chosen camera, from a phone through the direct service when it
// offers the camera, else through a watch on the hub, until the stream ends,
// the settings change or the source stops. Success means it stopped for one
// of the latter reasons or the phone's feed ended; an error says why the
// stream could not be had or ended.
Result<void> play_camera(CameraSourceState& shared, const Settings& settings,
                         std::uint64_t generation, const std::filesystem::path& config_dir,
                         CameraStatus& state);

} // namespace obs_camera_plugin::camera
