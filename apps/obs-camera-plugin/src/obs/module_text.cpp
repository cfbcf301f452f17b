/*
 * Passes text keys to one replaceable lookup function, held in an atomic pointer. picker_texts
 * goes through module_text for its words, so it too yields bare keys while no lookup is installed.
 */
#include "obs/module_text.hpp"

#include <atomic>

namespace obs_camera_plugin {
namespace {

std::atomic<TextLookup> LOOKUP{nullptr};

} // namespace

void set_text_lookup(TextLookup lookup) {
    LOOKUP.store(lookup);
}

// Without a lookup the caller gets its own pointer back, so the key must live as long as the
// result is used.
const char* module_text(const char* key) {
    TextLookup lookup = LOOKUP.load();
    return lookup != nullptr ? lookup(key) : key;
}

PickerTexts picker_texts() {
    return PickerTexts{
        .main_role = module_text("Role.Main"),
        .replay_role = module_text("Role.Replay"),
        .roaming_role = module_text("Role.Roaming"),
        .chosen_camera = module_text("ChosenCamera"),
        .not_streaming = module_text("Row.NotStreaming"),
        .direct = module_text("Row.Direct"),
        .not_on_hub = module_text("Row.NotOnHub"),
    };
}

} // namespace obs_camera_plugin
