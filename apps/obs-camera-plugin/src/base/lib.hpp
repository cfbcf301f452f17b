// Module-wide state and helpers: the log, the configuration folder and the
// cable switch read at load. The host installs where log lines go and which
// folder is the module's when it loads the module.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace obs_camera_plugin {

inline constexpr int log_error = 100;
inline constexpr int log_info = 300;

// Whether the direct service follows phones on a USB cable.
extern std::atomic<bool> CABLE;

inline constexpr const char* cable_variable = "BRANNOVALE_CAMERA_CABLE";

// Where module-wide log lines go; until one is installed they go to stderr.
using LogSink = void (*)(int level, std::string_view text);
void set_log_sink(LogSink sink);

// One line in the module's log.
void log(int level, std::string_view text);

// Longest log line, in characters, before it is cut.
inline constexpr std::size_t log_line_max_characters = 1000;
// `text` fit for one line of the log, whatever a peer put in it: control
// characters (line breaks, escapes, NUL) become spaces, bytes that are not
// UTF-8 become U+FFFD, and it is cut to log_line_max_characters.
std::string log_line(std::string_view text);

// Sets the module's configuration folder.
void set_config_dir(std::filesystem::path folder);
// The module's configuration folder: the one the host set (not created
// here), else private_temp_folder of the system's temporary folder.
std::filesystem::path config_dir();
// "brannovale-camera-<uid>" in `temp`, made private to this user; when that
// name is taken by anything but this user's own private folder, a new
// private folder beside it.
std::filesystem::path private_temp_folder(const std::filesystem::path& temp);

struct CableSwitch {
    bool follow = true;
    std::optional<std::string> line; // what to log at info level, if anything
};

// Reads the switch from the variable's raw value (null when unset).
CableSwitch read_cable_switch(const char* value);

// Reads the environment variable, sets CABLE and logs the choice.
void load_cable_switch();

} // namespace obs_camera_plugin
