// What a camera worker publishes about its connection, and the direct
// service's status of a phone feed that feeds into it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace obs_camera_plugin::hub {

// Immutable text shared between threads without copying; null means absent.
using SharedText = std::shared_ptr<const std::string>;

namespace direct_status {
struct Waiting {};
struct Admitted {
    SharedText name{}; // the phone's camera name
};
struct Streaming {};
struct Ended {
    SharedText reason{}; // null when the attempt ended without a reason
};
} // namespace direct_status

// Where a direct feed stands: a variant whose kinds are spelled
// DirectStatus::Waiting, DirectStatus::Admitted, DirectStatus::Streaming and
// DirectStatus::Ended.
struct DirectStatus : std::variant<direct_status::Waiting, direct_status::Admitted,
                                   direct_status::Streaming, direct_status::Ended> {
    using Waiting = direct_status::Waiting;
    using Admitted = direct_status::Admitted;
    using Streaming = direct_status::Streaming;
    using Ended = direct_status::Ended;
    using variant::variant;
};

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
    void direct(const DirectStatus& status);
};

} // namespace obs_camera_plugin::hub
