/*
 * Builds a Controls message with fixed zoom and focus values, where just the control byte's top
 * bit follows the argument.
 */
#include "controls.hpp"

namespace phone_sim {

camera_protocol::wire::Controls phone_controls(bool sound_switchable) {
    constexpr std::uint8_t SOUND_SWITCHABLE = 0x80;
    camera_protocol::wire::Controls controls;
    controls.values[0] = 1.0f; // no zoom
    controls.control_byte = sound_switchable ? SOUND_SWITCHABLE : 0;
    controls.focus_mode = 1;
    return controls;
}

} // namespace phone_sim
