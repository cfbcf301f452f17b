// The camera source's status: what its worker publishes about its connection, into which the direct
// service's status of a phone feed is taken.
#pragma once

#include "direct/direct.hpp"
#include "direct/status.hpp"
#include "hub/listing.hpp"
#include "hub/target.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace obs_camera_plugin {

// Shared with the direct service, whose statuses carry the same texts.
using direct::SharedText;

struct CameraStatus {
    // When the last picture was handed to OBS, on OBS's clock.
    std::optional<std::uint64_t> last_shown_us{};
    // A message from the direct service, shown as the status.
    SharedText message{};
    // The name of a phone that waits for its user to press Allow.
    SharedText allow{};
    // A picture was shown less than one second ago.
    bool live = false;
    // The last connection attempt ended in an error.
    bool unanswered = false;

    // Takes in the direct service's status of the feed this source plays.
    void direct(const ::obs_camera_plugin::direct::DirectStatus& status);
};

// The camera source's status line for the target, from the listing (null when
// there is none), the direct phones and the worker's status.
std::string status_line(const hub::Target& target, const hub::Listing* listing, bool listing_failed,
                        std::span<const direct::Phone> phones, const CameraStatus& status);

} // namespace obs_camera_plugin
