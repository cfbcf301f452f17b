// The cell that holds the process-wide direct service.
#pragma once

#include "direct/direct.hpp"

#include <functional>
#include <mutex>
#include <optional>

namespace obs_camera_plugin::direct {

struct DirectCell {
    std::mutex lock;
    bool initialised = false;
    std::optional<Direct> service;
    // Replaces the default creation when set (tests).
    std::function<std::optional<Direct>()> factory;
};

DirectCell& direct_cell();

} // namespace obs_camera_plugin::direct
