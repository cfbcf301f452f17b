// Module-wide state and helpers: the log, the configuration folder and the
// cable switch read at load.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct obs_module;

namespace obs_camera_plugin {

inline constexpr int log_error = 100;
inline constexpr int log_info = 300;

// Set by obs_module_set_pointer; the module handle OBS gave us.
extern std::atomic<obs_module*> MODULE;
// Whether the direct service follows phones on a USB cable.
extern std::atomic<bool> CABLE;

inline constexpr const char* cable_variable = "BRANNOVALE_CAMERA_CABLE";

// One line in the OBS log: "[brannovale-camera] <text>", NUL bytes shown as spaces.
void log(int level, std::string_view text);

// The module's configuration folder (not created here).
std::filesystem::path config_dir();

struct CableSwitch {
    bool follow = true;
    std::optional<std::string> line; // what to log at info level, if anything
};

// Reads the switch from the variable's raw value (null when unset).
CableSwitch read_cable_switch(const char* value);

// Reads the environment variable, sets CABLE and logs the choice.
void load_cable_switch();

// Registers the camera source, the replay source and the send filter, in that order.
void register_sources();

} // namespace obs_camera_plugin
