// What a camera worker publishes about its connection, into which the direct
// service's status of a phone feed is taken.
#pragma once

#include "direct/status.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace obs_camera_plugin::hub {

// Shared with the direct service, whose statuses carry the same texts.
using direct::SharedText;

struct CameraState {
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

} // namespace obs_camera_plugin::hub
