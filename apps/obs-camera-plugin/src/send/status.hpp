// The one line a send filter shows about itself, chosen from what its glue
// knows: whether the filter is on and the one sending for its source, whether
// this OBS can capture at all, and how the session to the hub is doing.
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace obs_camera_plugin::send {

struct HubNotConnected {
    friend bool operator==(const HubNotConnected&, const HubNotConnected&) = default;
};

struct HubConnected {
    std::optional<std::string> name; // as the hub gave it; none when it gave none

    friend bool operator==(const HubConnected&, const HubConnected&) = default;
};

using HubState = std::variant<HubNotConnected, HubConnected>;

// How the sending session is doing, as its thread reports it.
struct Progress {
    std::optional<std::string> error; // the hub's last refusal, in its words
    HubState hub = HubNotConnected{};
    bool failed = false;  // the session gave up: this computer cannot send
    bool running = false; // the session is up and trying to send
};

struct StatusFacts {
    Progress progress;
    bool disabled = false;       // the filter is switched off
    bool active = false;         // this filter is the one sending for its source
    bool no_gl = false;          // OBS renders with something other than OpenGL
    bool picture_failed = false; // capturing the source's picture cannot work here
    bool hub_text_empty = false; // no hub address is set in the filter's settings
};

// The first of these that applies: off; another filter of the source is
// sending; no OpenGL; cannot send; the hub's error; sending; the hub is not
// there; no picture.
std::string status(const StatusFacts& facts);

} // namespace obs_camera_plugin::send
