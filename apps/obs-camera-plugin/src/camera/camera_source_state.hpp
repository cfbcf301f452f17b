// The state a camera source's OBS callbacks share with its worker thread.
#pragma once

#include "camera/settings.hpp"
#include "camera/status_cache.hpp"
#include "core/source_state.hpp"

namespace obs_camera_plugin {

using CameraSourceState = SourceState<Settings, CameraStatusCache>;

} // namespace obs_camera_plugin
