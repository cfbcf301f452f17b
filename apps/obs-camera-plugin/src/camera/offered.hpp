// Pictures given to the hand-off and not yet reported back by OBS's side.
#pragma once

#include "camera/timing.hpp"
#include "core/handoff.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace obs_camera_plugin::camera {

struct OfferedPictures {
    std::map<std::uint64_t, Stamps> stamps; // by hand-off sequence number
    std::uint64_t next_sequence = 0;
    std::uint64_t last_due_us = 0;
    std::optional<std::uint64_t> last_shown_us;
    std::vector<decode::Image> spares;
    std::vector<PictureRecord> records;

    // Applies the drained records (last shown time, timing log rows) and
    // frees the drained pictures on this thread.
    void settle(std::optional<TimingLog>& log);
    // Forgets pictures that will never be reported back.
    void forget() { stamps.clear(); }
};

} // namespace obs_camera_plugin::camera
