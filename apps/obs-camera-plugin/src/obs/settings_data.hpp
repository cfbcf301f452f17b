// What OBS stores for the module's sources, read into the engine's values,
// and the defaults OBS shows for them.
#pragma once

#include "camera/settings.hpp"

#include <string>

struct obs_data;

namespace obs_camera_plugin {

inline constexpr const char* settings_version = "1.1.0";

// A settings string; null reads as empty, bytes that are not UTF-8 are replaced.
std::string text(obs_data* settings, const char* key);

Settings read_settings(obs_data* settings);
// The replay source reads hub, key, meet and platform only.
hub::Target read_replay(obs_data* settings);

void get_defaults(obs_data* settings);
void replay_defaults(obs_data* settings);

} // namespace obs_camera_plugin
