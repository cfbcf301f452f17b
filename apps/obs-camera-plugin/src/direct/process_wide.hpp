// The process-wide direct service, created once on first use.
#pragma once

#include "base/guarded.hpp"
#include "direct/direct.hpp"

#include <functional>
#include <optional>

namespace obs_camera_plugin::direct {

struct ProcessWideDirect {
    bool initialised = false;
    std::optional<Direct> service;
    // Replaces the default creation when set (tests).
    std::function<std::optional<Direct>()> factory;
};

// Behind its lock, which is held while the service is created.
Guarded<ProcessWideDirect>& process_wide_direct();

} // namespace obs_camera_plugin::direct
