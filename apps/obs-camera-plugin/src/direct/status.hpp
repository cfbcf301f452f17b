// What the direct service tells its users about phones: the phones that can
// be chosen, and where the feed of one of them stands.
#pragma once

#include <memory>
#include <string>
#include <variant>

namespace obs_camera_plugin::direct {

// Immutable text shared between threads without copying; null means absent.
using SharedText = std::shared_ptr<const std::string>;

// A phone that the direct service can reach.
struct Phone {
    std::string id{};
    std::string name{};

    friend bool operator==(const Phone&, const Phone&) = default;
};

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

} // namespace obs_camera_plugin::direct
