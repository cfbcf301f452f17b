// The words of the camera picker's rows. The host fills them in its user's
// language; the defaults are the English texts.
#pragma once

#include <string>
#include <string_view>

namespace obs_camera_plugin {

struct PickerTexts {
    std::string main_role = "Main Camera";
    std::string replay_role = "Replay Camera";
    std::string roaming_role = "Roaming Camera";
    // The first row's name for a chosen camera or unknown role.
    std::string chosen_camera = "Chosen camera";
    // Formats in which "%1" stands for the row's label, so that a language
    // can put the words on either side of it.
    std::string not_streaming = "%1 (not streaming)";
    std::string direct = "%1 (direct)";
    std::string not_on_hub = "%1 (not on Orvanta now)";

    // The label of a platform's role, or none for a role the picker does not offer.
    const std::string* role(std::string_view key) const;
};

// `format` with its first "%1" replaced by `label`. The label is inserted
// once and never read as a format, so a camera named "%1" stays as it is.
std::string fill(std::string_view format, std::string_view label);

} // namespace obs_camera_plugin
