// The phone's Controls message: the state of its camera controls.
#pragma once

#include "camera_protocol/wire.hpp"

namespace phone_sim {

// An untouched camera (values the plug-in passes on unread). The top bit of
// the control byte tells the plug-in that it may switch the phone's sound.
camera_protocol::wire::Controls phone_controls(bool sound_switchable);

} // namespace phone_sim
