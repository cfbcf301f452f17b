// The module's user-visible texts in the user's language: OBS looks them up
// in data/locale/<language>.ini, falling back to en-US.ini.
#pragma once

#include "camera/picker_texts.hpp"

namespace obs_camera_plugin {

using TextLookup = const char* (*)(const char* key);

// The entry points install OBS's lookup when the module loads. Until then, as
// in tests that register the source types without loading the module, a text
// is its own key, as OBS shows a key that no locale file holds.
void set_text_lookup(TextLookup lookup);

const char* module_text(const char* key);

// The camera picker's words, looked up now.
PickerTexts picker_texts();

} // namespace obs_camera_plugin
