/*
 * Keeps the log sink, the configuration folder and the cable switch for the whole process. Until
 * set_log_sink and set_config_dir run, log lines go to stderr and the folder is one under the
 * system's temporary directory. load_cable_switch reports through log, so a sink must be installed
 * before it for the line to get there.
 */
#include "lib.hpp"

#include "camera_protocol/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace obs_camera_plugin {
namespace {

void stderr_sink(int, std::string_view text) {
    std::fprintf(stderr, "[brannovale-camera] %.*s\n", static_cast<int>(text.size()), text.data());
}

std::atomic<LogSink> LOG_SINK{stderr_sink};

std::mutex CONFIG_DIR_LOCK;
std::optional<std::filesystem::path> CONFIG_DIR;

} // namespace

std::atomic<bool> CABLE{true};

void set_log_sink(LogSink sink) {
    // Null puts the stderr sink back, so log can call the stored pointer unchecked.
    LOG_SINK.store(sink != nullptr ? sink : stderr_sink);
}

void log(int level, std::string_view text) {
    LOG_SINK.load()(level, text);
}

void set_config_dir(std::filesystem::path folder) {
    std::lock_guard guard(CONFIG_DIR_LOCK);
    CONFIG_DIR = std::move(folder);
}

std::filesystem::path config_dir() {
    {
        std::lock_guard guard(CONFIG_DIR_LOCK);
        if (CONFIG_DIR) {
            // Copied while the lock is held, so a later set_config_dir can't change what the
            // caller got.
            return *CONFIG_DIR;
        }
    }
    return std::filesystem::temp_directory_path() / "brannovale-camera";
}

CableSwitch read_cable_switch(const char* value) {
    if (value == nullptr) {
        return {};
    }
    std::string_view text(value);
    // "0" turns following off and "1" keeps it on, both with a line to log. Another single
    // character such as "x" keeps it on silently, as do "" and "10".
    if (text.size() != 1 || !camera_protocol::is_utf8(text)) {
        return {};
    }
    CableSwitch choice;
    choice.follow = text != "0";
    if (text == "0" || text == "1") {
        choice.line = std::string(cable_variable) + "=" + std::string(text) + ": Direct to OBS " +
                      (choice.follow ? "follows" : "does not follow") + " phones on a cable";
    }
    return choice;
}

void load_cable_switch() {
    CableSwitch choice = read_cable_switch(std::getenv(cable_variable));
    CABLE.store(choice.follow);
    if (choice.line) {
        log(log_info, *choice.line);
    }
}

} // namespace obs_camera_plugin
