// How phone-sim logs a message from the plug-in: the kind's name, then the
// fields that matter, e.g. "HubStats frames=30 missing=0 signal=3".
#pragma once

#include "camera_protocol/wire.hpp"

#include <string>

namespace phone_sim {

std::string hub_message_text(const camera_protocol::wire::HubMessage& message);

} // namespace phone_sim
