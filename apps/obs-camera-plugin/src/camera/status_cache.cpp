#include "camera/status_cache.hpp"

namespace obs_camera_plugin {

void CameraStatusCache::scope_to(std::uint64_t generation) {
    if (scope != generation) {
        scope = generation;
        state = CameraStatus{};
        catalog.reset();
    }
}

bool CameraStatusCache::update_text(const Settings& settings) {
    static const std::vector<direct::Phone> no_phones;
    const hub::Listing* listing = nullptr;
    bool failed = false;
    if (catalog) {
        if (catalog->listing) {
            listing = &*catalog->listing;
        } else {
            failed = true;
        }
    }
    std::string next =
        status_line(settings, listing, failed, catalog ? catalog->phones : no_phones, state);
    if (next == text) {
        return false;
    }
    text = std::move(next);
    return true;
}

} // namespace obs_camera_plugin
