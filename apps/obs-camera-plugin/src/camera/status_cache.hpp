// The camera source's cached status: what the properties view and the
// worker last learned, valid for one settings generation.
#pragma once

#include "camera/settings.hpp"
#include "camera/status.hpp"
#include "camera_protocol/expected.hpp"
#include "hub/listing.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin {

// The direct phones and the last listing answer, as last seen by the view.
struct Catalog {
    std::vector<direct::Phone> phones;
    Result<hub::Listing> listing;
    // When the listing was fetched, on the host's clock.
    std::uint64_t fetched_us = 0;
};

struct CameraStatusCache {
    CameraStatus state;
    std::string text;
    std::optional<Catalog> catalog;
    std::uint64_t scope = 0;
    // Counts the changes of the listing the picker's rows are made from (none
    // for a failed answer), so that what the view shows can be told apart
    // without comparing listings.
    std::uint64_t listing_changes = 0;
    // A listing fetch was asked for this generation and has not answered:
    // views built meanwhile do not ask for another one.
    bool listing_asked = false;

    // A new generation starts with an empty state and no catalog; the text stays.
    void scope_to(std::uint64_t generation);
    // Recomputes the status line; true when it changed.
    bool update_text(const Settings& settings);
    // Stores a listing answer; true when the picker's rows change with it.
    bool take_listing(Result<hub::Listing> listing, std::uint64_t now_us);
    // What the properties view shows, as one text: the status line and the
    // listing's change count.
    std::string shows() const;
};

} // namespace obs_camera_plugin
