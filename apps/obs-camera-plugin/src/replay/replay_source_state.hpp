// The state a replay source's OBS callbacks share with its worker thread.
#pragma once

#include "core/source_state.hpp"
#include "hub/target.hpp"
#include "replay/status_cache.hpp"

namespace obs_camera_plugin {

using ReplaySourceState = SourceState<hub::Target, replay::ReplayStatusCache>;

} // namespace obs_camera_plugin
