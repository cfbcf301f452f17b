/*
 * Saves a source to JSON and loads it again through libobs's own save and load calls, and reads
 * the camera id that must stay the same between the two.
 */
#include "saved_source.hpp"

#include <dlfcn.h>

namespace obs_sender {

OBSSourceAutoRelease load_source(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) {
        return nullptr;
    }
    OBSDataAutoRelease saved = obs_data_create_from_json_file(path.c_str());
    if (!saved) {
        return nullptr;
    }
    return obs_load_source(saved);
}

std::optional<std::string> save_source(obs_source_t* source, const std::filesystem::path& path) {
    OBSDataAutoRelease saved = obs_save_source(source);
    // The text goes to a temporary file that then replaces the old one, which is kept as a backup,
    // so an interrupted write does not destroy the last good save.
    if (!saved || !obs_data_save_json_safe(saved, path.c_str(), "tmp", "bak")) {
        return "could not save the source to " + path.string();
    }
    return std::nullopt;
}

std::string camera_id(obs_source_t* source) {
    using GetUuid = const char* (*)(const obs_source_t*);
    // Looked up at run time, so the program also starts with a libobs that lacks this function.
    if (auto get_uuid = reinterpret_cast<GetUuid>(dlsym(RTLD_DEFAULT, "obs_source_get_uuid"))) {
        const char* uuid = get_uuid(source);
        return uuid != nullptr ? uuid : "";
    }
    OBSDataAutoRelease settings = obs_source_get_private_settings(source);
    return obs_data_get_string(settings, "brannovale_camera_id");
}

} // namespace obs_sender
