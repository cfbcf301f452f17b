/*
 * Gives the texts for the three role keys the picker offers, null for any other key, and puts a
 * row's label into its format; a format without "%1" comes back unchanged.
 */
#include "camera/picker_texts.hpp"

namespace obs_camera_plugin {

const std::string* PickerTexts::role(std::string_view key) const {
    if (key == "main") {
        return &main_role;
    }
    if (key == "replay") {
        return &replay_role;
    }
    if (key == "roaming") {
        return &roaming_role;
    }
    return nullptr;
}

std::string fill(std::string_view format, std::string_view label) {
    std::string filled(format);
    if (std::size_t at = filled.find("%1"); at != std::string::npos) {
        filled.replace(at, 2, label);
    }
    return filled;
}

} // namespace obs_camera_plugin
