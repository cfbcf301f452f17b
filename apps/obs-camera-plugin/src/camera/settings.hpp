// The camera source's settings as the engine sees them.
#pragma once

#include "hub/target.hpp"

#include <string>

namespace obs_camera_plugin {

// Where and what to watch, plus two switches. The replay source uses the
// `hub::Target` part alone.
struct Settings : hub::Target {
    bool sound = false;
    bool timing_log = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// What log lines name the source by: its role, else its camera id.
inline const std::string& shown_name(const Settings& settings) {
    return settings.role.empty() ? settings.camera : settings.role;
}

// Whether the settings name a hub, a key or a meet: only then is a failed
// listing worth reporting.
inline bool names_hub(const Settings& settings) {
    return !settings.hub.empty() || !settings.key.empty() || !settings.meet.empty();
}

} // namespace obs_camera_plugin
