/*
 * Puts a hub watch and a phone's direct subscription behind one message interface. A watch that
 * fails gives an error, while a subscription that finishes gives the ended flag.
 */
#include "core/message_source.hpp"

#include "camera_protocol/wire.hpp"

namespace obs_camera_plugin {

Result<MessageSource::Next> HubWatchSource::next(std::uint64_t wait_us) {
    auto message = watch_.next(wait_us);
    if (!message) {
        return camera_protocol::unexpected(std::move(message).error());
    }
    return Next{*message, false};
}

Result<void> HubWatchSource::want_sound(bool on) {
    return watch_.tell(camera_protocol::wire::ViewerToHub{camera_protocol::wire::Sound{on}});
}

Result<MessageSource::Next> DirectFeedSource::next(std::uint64_t wait_us) {
    auto next = subscription_.next(wait_us);
    if (next.message) {
        current_ = std::move(*next.message);
        return Next{std::span<const std::uint8_t>(*current_), false};
    }
    return Next{std::nullopt, next.ended};
}

Result<void> DirectFeedSource::want_sound(bool on) {
    // Sets a flag on the subscriber instead of sending a message, so there is no failure to
    // report.
    subscription_.subscriber()->sound_on.store(on);
    return {};
}

} // namespace obs_camera_plugin
