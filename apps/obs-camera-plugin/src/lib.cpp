#include "lib.hpp"

#include "camera_protocol/utf8.hpp"

#include <cstdlib>
#include <obs-module.h>
#include <util/base.h>
#include <util/bmem.h>

namespace obs_camera_plugin {

std::atomic<obs_module*> MODULE{nullptr};
std::atomic<bool> CABLE{true};

void log(int level, std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\0') {
            c = ' ';
        }
    }
    blog(level, "[brannovale-camera] %s", line.c_str());
}

std::filesystem::path config_dir() {
    // libobs dereferences the module handle, which is only known once OBS has
    // loaded us as a module.
    obs_module* module = MODULE.load();
    char* path = module != nullptr ? obs_module_get_config_path(module, "") : nullptr;
    if (path == nullptr) {
        return std::filesystem::temp_directory_path() / "brannovale-camera";
    }
    std::string text = camera_protocol::utf8_lossy(path);
    bfree(path);
    return std::filesystem::path(text);
}

CableSwitch read_cable_switch(const char* value) {
    if (value == nullptr) {
        return {};
    }
    std::string_view text(value);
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
