// The process-wide direct service, created once on first use.
#pragma once

#include "base/guarded.hpp"
#include "direct/direct.hpp"

#include <functional>
#include <optional>

namespace obs_camera_plugin::direct {

struct ProcessWideDirect {
    bool initialised = false;
    // One caller is making the service with the lock released (making it
    // reads, and may write, the identity file); the others wait for it.
    bool creating = false;
    // stop_direct came while the service was being made: its maker stops it.
    bool stop_when_made = false;
    std::optional<Direct> service;
    // Replaces the default creation when set (tests).
    std::function<std::optional<Direct>()> factory;
};

// Behind its lock, which is never held while the service is made.
Guarded<ProcessWideDirect>& process_wide_direct();

} // namespace obs_camera_plugin::direct
