/*
 * Works out when a decoded picture is due, at its capture time plus the hold but not before it was
 * decoded, and how many pictures may wait.
 */
#include "camera/queue.hpp"

#include <algorithm>

namespace obs_camera_plugin::camera::queue {

Schedule schedule(camera_protocol::Hold& hold, std::uint64_t capture_us, std::uint64_t decoded_us,
                  std::uint64_t previous_due_us) {
    hold.add(decoded_us, static_cast<std::int64_t>(decoded_us - capture_us));
    camera_protocol::HoldTime held = hold.hold_us();
    Schedule scheduled{held.valid, held.us, decoded_us};
    if (held.valid) {
        std::int64_t due = static_cast<std::int64_t>(capture_us) + held.us;
        scheduled.due_us =
            std::max<std::uint64_t>(due < 0 ? 0 : static_cast<std::uint64_t>(due), decoded_us);
    }
    scheduled.due_us = std::max(scheduled.due_us, previous_due_us);
    return scheduled;
}

std::size_t keep_for(std::uint16_t fps) {
    std::size_t f = std::clamp<std::size_t>(fps, 1, 60);
    // Adding 4 rounds the division up: 30 fps gives 34 / 5 + 1 = 7.
    return (f + 4) / 5 + 1;
}

} // namespace obs_camera_plugin::camera::queue
