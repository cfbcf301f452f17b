// The module's source types as OBS knows them.
#pragma once

namespace obs_camera_plugin {

// Registers the camera source, the replay source and the send filter, in that order.
void register_sources();

} // namespace obs_camera_plugin
