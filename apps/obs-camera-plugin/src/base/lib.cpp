/*
 * Holds the process-wide log sink, configuration folder and cable switch, each behind an atomic or
 * a mutex. Logging goes through a function pointer that starts out at stderr, so it works before a
 * sink is installed. The configuration folder falls back to a per-user temporary one until it is
 * set. The cable switch is parsed apart from the environment, then applied and logged in one step.
 */
#include "base/lib.hpp"

#include "base/guarded.hpp"
#include "camera_protocol/peer_text.hpp"
#include "camera_protocol/utf8.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace obs_camera_plugin {
namespace {

// log hands a sink the text as it came, so this one puts it through log_line itself.
void stderr_sink(int, std::string_view text) {
    const std::string line = log_line(text);
    std::fprintf(stderr, "[brannovale-camera] %s\n", line.c_str());
}

std::atomic<LogSink> LOG_SINK{stderr_sink};

Guarded<std::optional<std::filesystem::path>> CONFIG_DIR;

} // namespace

std::atomic<bool> CABLE{true};

void set_log_sink(LogSink sink) {
    // Null brings back the stderr sink, so log can call what it loads without a check.
    LOG_SINK.store(sink != nullptr ? sink : stderr_sink);
}

void log(int level, std::string_view text) {
    LOG_SINK.load()(level, text);
}

std::string log_line(std::string_view text) {
    return camera_protocol::one_line_peer_text(text, log_line_max_characters);
}

void set_config_dir(std::filesystem::path folder) {
    CONFIG_DIR.with([&](std::optional<std::filesystem::path>& dir) { dir = std::move(folder); });
}

std::filesystem::path config_dir() {
    // The path is copied out, so the file system calls of the fallback run without holding the
    // lock.
    if (auto dir =
            CONFIG_DIR.with([](const std::optional<std::filesystem::path>& set) { return set; })) {
        return *std::move(dir);
    }
    return private_temp_folder(std::filesystem::temp_directory_path());
}

std::filesystem::path private_temp_folder(const std::filesystem::path& temp) {
    const uid_t user = ::geteuid();
    const std::filesystem::path folder = temp / ("brannovale-camera-" + std::to_string(user));
    ::mkdir(folder.c_str(), 0700);
    // The result of mkdir is not looked at, because a folder left by an earlier call is fine and
    // the check below decides. lstat does not follow links, so a link to a folder fails S_ISDIR.
    // Mode 0700 passes; 0750 leaves 0050 under the mask and is refused.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
        (info.st_mode & 0077) == 0) {
        return folder;
    }
    // Someone else's, a link or open to others: a fresh folder of our own
    // instead (the identity kept in it lasts only as long as it does).
    std::string fresh = (temp / "brannovale-camera-XXXXXX").string();
    // mkdtemp fills in the X's in place, so `fresh` then holds the real name.
    if (::mkdtemp(fresh.data()) != nullptr) {
        return fresh;
    }
    return folder;
}

CableSwitch read_cable_switch(const char* value) {
    if (value == nullptr) {
        return {};
    }
    std::string_view text(value);
    // Anything but one character, such as an empty value or "off", keeps the default: follow, and
    // log nothing.
    if (text.size() != 1 || !camera_protocol::is_utf8(text)) {
        return {};
    }
    CableSwitch choice;
    // "0" turns following off. Any other single character leaves it on, but only "0" and "1" give
    // a line to log.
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
