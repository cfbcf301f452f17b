/*
 * Works out when a camera's status has changed, and passes on whether the source is on air.
 * LiveState compares each shown time with the stored state and publishes only on a difference.
 * OnAir keeps what was told apart from what was logged, so each is repeated only when its own
 * value is out of date. After a change of message source, restart must come before tell, or the
 * wish may count as already told.
 */
#include "camera/live_state.hpp"

#include "base/lib.hpp"
#include "camera/status_publish.hpp"

namespace obs_camera_plugin::camera {
namespace {

constexpr std::uint64_t live_for_us = 1'000'000;

std::string text_of(const direct::SharedText& text) {
    return text ? *text : std::string();
}

// Whether two statuses of a phone feed read the same.
bool same_status(const direct::DirectStatus& a, const direct::DirectStatus& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (auto* admitted = std::get_if<direct::DirectStatus::Admitted>(&a)) {
        return text_of(admitted->name) == text_of(std::get<direct::DirectStatus::Admitted>(b).name);
    }
    if (auto* ended = std::get_if<direct::DirectStatus::Ended>(&a)) {
        const auto& other = std::get<direct::DirectStatus::Ended>(b);
        // A missing reason and an empty one both read as empty text, so their presence is compared
        // first.
        return bool(ended->reason) == bool(other.reason) &&
               text_of(ended->reason) == text_of(other.reason);
    }
    return true;
}

} // namespace

bool LiveState::update(std::uint64_t now_us, std::optional<std::uint64_t> last_shown_us) {
    bool changed = false;
    // An attempt that has shown nothing yet keeps what the attempts before it
    // left: the last picture's time and a phone's message.
    if (last_shown_us && last_shown_us != state_.last_shown_us) {
        state_.last_shown_us = last_shown_us;
        if (state_.message) {
            state_.message.reset();
            changed = true;
        }
    }
    // A picture shown at 5'000'000 keeps the source live up to 5'999'999; at 6'000'000 the flag
    // drops.
    bool live = state_.last_shown_us && now_us < *state_.last_shown_us + live_for_us;
    if (live != state_.live) {
        state_.live = live;
        changed = true;
    }
    return changed;
}

void LiveState::publish(std::uint64_t now_us, std::optional<std::uint64_t> last_shown_us,
                        const std::optional<direct::DirectStatus>& direct) {
    bool changed = update(now_us, last_shown_us);
    // update has run, so the live flag is current. While live, last_direct_ is left alone, so a
    // status that changed meanwhile still counts as new once the pictures stop.
    if (direct && !state_.live && (!last_direct_ || !same_status(*last_direct_, *direct))) {
        state_.direct(*direct);
        last_direct_ = direct;
        changed = true;
    }
    if (changed) {
        publish_camera_status(shared_, settings_, generation_, state_);
    }
}

std::optional<std::uint64_t> LiveState::live_until() const {
    if (!state_.live || !state_.last_shown_us) {
        return std::nullopt;
    }
    // This is the first moment at which update would clear the flag.
    return *state_.last_shown_us + live_for_us;
}

Result<void> OnAir::tell(MessageSource& messages, bool active) {
    if (active != told_) {
        // On failure told_ keeps its old value, so the next call tries again, and nothing is
        // logged.
        if (auto told = messages.want_sound(active); !told) {
            return told;
        }
        told_ = active;
    }
    // Logging may start after the wish was told; the next call then still logs it.
    if (active != logged_ && logging_) {
        host_.log(log_info, name_ + ": " + (active ? "on air" : "off air"));
        logged_ = active;
    }
    return {};
}

void OnAir::restart(bool logging) {
    logging_ = logging;
    told_ = false;
    logged_ = false;
}

} // namespace obs_camera_plugin::camera
