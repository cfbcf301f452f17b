/*
 * Keeps the source's status together with the settings generation it belongs to. publish_status
 * stores it and status reads it back as text; an entry from another generation reads as
 * unanswered, so a status from old settings does not show through.
 */
#include "replay/status.hpp"

namespace obs_camera_plugin::replay {

const char* status_text(ReplayStatus status) {
    switch (status) {
    case ReplayStatus::ready:
        return "Ready";
    case ReplayStatus::playing:
        return "Playing";
    case ReplayStatus::unanswered:
        break;
    }
    return "Orvanta isn't answering";
}

std::string status(ReplaySourceState& shared) {
    std::uint64_t generation = shared.generation();
    return shared.with_status([&](const ReplayStatusCache& view) {
        return std::string(view.generation == generation ? status_text(view.status)
                                                         : status_text(ReplayStatus::unanswered));
    });
}

void publish_status(ReplaySourceState& shared, std::uint64_t generation, ReplayStatus next) {
    bool text_changed = shared.with_status([&](ReplayStatusCache& view) {
        // A worker still busy with old settings must not overwrite the status of the new ones.
        if (shared.stopping() || !shared.current(generation)) {
            return false;
        }
        if (view.generation == generation && view.status == next) {
            return false;
        }
        // Compare what the view showed for the current generation with what it will show.
        const char* shown = view.generation == generation ? status_text(view.status)
                                                          : status_text(ReplayStatus::unanswered);
        // With generation 4 playing stored, publishing unanswered for 5 changes the entry but not
        // the text, so no refresh follows.
        bool changed = std::string_view(shown) != status_text(next);
        view.generation = generation;
        view.status = next;
        return changed;
    });
    // Checked again, as the settings may have changed since the store.
    if (text_changed && !shared.stopping() && shared.current(generation)) {
        shared.refresh_view(status_text(next));
    }
}

} // namespace obs_camera_plugin::replay
