// The session thread of one attached send filter: it keeps a sending session
// to the hub while the filter is the one sending for its source and the
// source has a picture, turns the captured pictures and sound into the
// camera stream, and reports how it goes through the link's status line.
#pragma once

#include "send/link.hpp"

#include <cstdint>
#include <string>

namespace obs_camera_plugin::send {

// What the session needs from the host around it.
class SessionHost {
  public:
    virtual ~SessionHost() = default;
    // OBS's clock, in microseconds: the clock of the pictures' frame times.
    virtual std::uint64_t obs_now_us() = 0;
    // One line in the log (levels log_error and log_info from lib.hpp).
    virtual void log(int level, const std::string& text) = 0;
};

// Runs until `link.stop` is set; whoever sets it wakes `link.wake` so that a
// parked thread notices at once. `uuid` is the camera's identity;
// `sample_rate` and `channels` are OBS's sound format.
void run(Link& link, SessionHost& host, std::string uuid, std::uint32_t sample_rate,
         std::uint32_t channels);

} // namespace obs_camera_plugin::send
