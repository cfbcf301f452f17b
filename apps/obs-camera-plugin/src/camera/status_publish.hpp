// How the camera worker's state reaches the properties view.
#pragma once

#include "camera/camera_source_state.hpp"
#include "camera/status.hpp"

#include <cstdint>

namespace obs_camera_plugin {

// Stores the worker's state for `generation` and, when the status line
// changed, has OBS rebuild an open properties view.
void publish_camera_status(CameraSourceState& shared, const Settings& settings,
                           std::uint64_t generation, const CameraStatus& state);

// After a watch opened: if the view's cached listing had failed, asks the
// hub again so that the picker's rows come back without a manual refresh.
void hub_opened(CameraSourceState& shared, const Settings& settings, std::uint64_t generation);

} // namespace obs_camera_plugin
