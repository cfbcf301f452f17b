/*
 * Copies a source's stored settings key by key into plain values, and registers the defaults OBS
 * falls back on. Each string passes through one conversion, so the readers never see a null
 * pointer or broken UTF-8. A key must be spelled the same in a reader and in its defaults
 * function.
 */
#include "obs/settings_data.hpp"

#include "camera_protocol/utf8.hpp"

#include <obs-data.h>

namespace obs_camera_plugin {

// The result is a copy, so it stays valid after OBS changes or frees the settings object that owns
// `value`.
std::string text(obs_data* settings, const char* key) {
    const char* value = obs_data_get_string(settings, key);
    return value == nullptr ? std::string() : camera_protocol::utf8_lossy(value);
}

Settings read_settings(obs_data* settings) {
    Settings read;
    read.hub = text(settings, "hub");
    read.key = text(settings, "key");
    read.meet = text(settings, "meet");
    read.day = text(settings, "day");
    read.platform = text(settings, "platform");
    read.role = text(settings, "role");
    read.camera = text(settings, "camera");
    read.sound = obs_data_get_bool(settings, "sound");
    read.timing_log = obs_data_get_bool(settings, "timing_log");
    return read;
}

hub::Target read_replay(obs_data* settings) {
    hub::Target read;
    read.hub = text(settings, "hub");
    read.key = text(settings, "key");
    read.meet = text(settings, "meet");
    read.platform = text(settings, "platform");
    return read;
}

// Defaults answer only for keys without a user value, so setting them again never overwrites a
// stored choice.
void get_defaults(obs_data* settings) {
    for (const char* key : {"hub", "key", "meet", "day", "platform", "role", "camera"}) {
        obs_data_set_default_string(settings, key, "");
    }
    obs_data_set_default_bool(settings, "sound", false);
    obs_data_set_default_bool(settings, "timing_log", false);
    obs_data_set_default_string(settings, "version", settings_version);
}

void replay_defaults(obs_data* settings) {
    for (const char* key : {"hub", "key", "meet", "platform"}) {
        obs_data_set_default_string(settings, key, "");
    }
    obs_data_set_default_string(settings, "version", settings_version);
}

} // namespace obs_camera_plugin
