#include "camera/status_publish.hpp"

#include "hub/listing_client.hpp"

namespace obs_camera_plugin {
void publish_camera_status(CameraSourceState& shared, const Settings& settings,
                           std::uint64_t generation, const CameraStatus& state) {
    bool changed = shared.with_status([&](CameraStatusCache& view) {
        if (shared.stopping() || !shared.current(generation)) {
            return false;
        }
        view.scope_to(generation);
        view.state = state;
        return view.update_text(settings);
    });
    if (changed && !shared.stopping() && shared.current(generation)) {
        shared.refresh_view();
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
    shared.with_status([&](CameraStatusCache& view) {
        if (shared.stopping() || !shared.current(generation) || view.scope != generation ||
            !view.catalog || view.catalog->listing) {
            return;
        }
        view.catalog->listing = std::move(listing);
    });
}

} // namespace obs_camera_plugin
