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
};

struct CameraStatusCache {
    CameraStatus state;
    std::string text;
    std::optional<Catalog> catalog;
    std::uint64_t scope = 0;

    // A new generation starts with an empty state and no catalog; the text stays.
    void scope_to(std::uint64_t generation);
    // Recomputes the status line; true when it changed.
    bool update_text(const Settings& settings);
};

} // namespace obs_camera_plugin
