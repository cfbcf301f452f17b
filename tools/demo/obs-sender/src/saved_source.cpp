/*
 * Moves a source between libobs and a JSON file; a missing or unreadable file loads as null, so
 * the caller needs a fallback.
 */
#include "saved_source.hpp"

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
    // The data goes to a .tmp file first and the previous save stays as .bak.
    if (!saved || !obs_data_save_json_safe(saved, path.c_str(), "tmp", "bak")) {
        return "could not save the source to " + path.string();
    }
    return std::nullopt;
}

} // namespace obs_sender
