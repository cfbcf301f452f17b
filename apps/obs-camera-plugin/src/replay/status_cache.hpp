// The replay source's cached status: one of three, for one generation.
#pragma once

#include <cstdint>
#include <string>

namespace obs_camera_plugin::replay {

enum class ReplayStatus : std::uint8_t { unanswered = 0, ready = 1, playing = 2 };

const char* status_text(ReplayStatus status);

struct ReplayStatusCache {
    std::uint64_t generation = 0;
    ReplayStatus status = ReplayStatus::unanswered;
};

} // namespace obs_camera_plugin::replay
