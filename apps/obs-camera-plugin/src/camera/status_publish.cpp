/*
 * Carries a worker's camera status, and a listing fetched again after a watch opens, into the
 * shared status cache and from there to the properties view. Both functions change the cache
 * inside with_status, whose callback hands back what to show or nothing, and call refresh_view
 * only after it has returned. A stop or a newer generation makes either one give up.
 */
#include "camera/status_publish.hpp"

#include "hub/listing_client.hpp"

#include <optional>
#include <string>

namespace obs_camera_plugin {
void publish_camera_status(CameraSourceState& shared, const Settings& settings,
                           std::uint64_t generation, const CameraStatus& state) {
    std::optional<std::string> shows =
        shared.with_status([&](CameraStatusCache& view) -> std::optional<std::string> {
            if (shared.stopping() || !shared.current(generation)) {
                return std::nullopt;
            }
            view.scope_to(generation);
            view.state = state;
            if (!view.update_text(settings)) {
                return std::nullopt;
            }
            return view.shows();
        });
    // Asked again because a stop or a settings change may have come since the callback returned.
    if (shows && !shared.stopping() && shared.current(generation)) {
        shared.refresh_view(std::move(*shows));
    }
}

void hub_opened(CameraSourceState& shared, const Settings& settings, std::uint64_t generation) {
    if (!names_hub(settings)) {
        return;
    }
    bool listing_failed = shared.with_status([&](const CameraStatusCache& view) {
        return view.scope == generation && view.catalog && !view.catalog->listing;
    });
    if (!listing_failed) {
        return;
    }
    // A stop or a settings change must not wait for a hub that accepted the
    // watch but is slow to list.
    auto listing = hub::fetch_listing(
        settings, [&] { return shared.stopping() || !shared.current(generation); });
    if (!listing) {
        return;
    }
    std::optional<std::string> shows =
        shared.with_status([&](CameraStatusCache& view) -> std::optional<std::string> {
            // The fetch ran outside with_status, so the cache may have moved on: a listing stored
            // meanwhile is kept and this one dropped.
            if (shared.stopping() || !shared.current(generation) || view.scope != generation ||
                !view.catalog || view.catalog->listing) {
                return std::nullopt;
            }
            view.take_listing(std::move(listing), shared.host().now_us());
            // The result is ignored here: the rows changed even when the status line did not.
            view.update_text(settings);
            return view.shows();
        });
    // The picker's rows are back: an open view shows them.
    if (shows && !shared.stopping() && shared.current(generation)) {
        shared.refresh_view(std::move(*shows));
    }
}

} // namespace obs_camera_plugin
