/*
 * Keeps what a camera source last learned, and tells callers whether the text or the picker's rows
 * changed with it. scope_to has to run for a new generation before its answers are stored, since
 * it throws the catalog away.
 */
#include "camera/status_cache.hpp"

#include <string>

namespace obs_camera_plugin {

namespace {

// The listing the picker's rows are made from: none for a failed answer.
const hub::Listing* shown_listing(const std::optional<Catalog>& catalog) {
    return catalog && catalog->listing ? &*catalog->listing : nullptr;
}

} // namespace

void CameraStatusCache::scope_to(std::uint64_t generation) {
    if (scope != generation) {
        scope = generation;
        state = CameraStatus{};
        listing_asked = false;
        // Dropping a failed answer, or none at all, leaves the rows as they were and is not
        // counted.
        if (shown_listing(catalog) != nullptr) {
            ++listing_changes;
        }
        catalog.reset();
    }
}

bool CameraStatusCache::take_listing(Result<hub::Listing> listing, std::uint64_t now_us) {
    listing_asked = false;
    const hub::Listing* before = shown_listing(catalog);
    // Compared before the new answer is moved in, which overwrites what `before` points to. With
    // no listing before, another failed answer changes nothing.
    const bool same = before == nullptr ? !listing : listing && *before == *listing;
    if (catalog) {
        catalog->listing = std::move(listing);
        catalog->fetched_us = now_us;
    } else {
        catalog = Catalog{{}, std::move(listing), now_us};
    }
    if (!same) {
        ++listing_changes;
    }
    return !same;
}

std::string CameraStatusCache::shows() const {
    return text + '\n' + std::to_string(listing_changes);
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
