// Starting named threads without exceptions reaching OBS.
#pragma once

#include "camera_protocol/expected.hpp"

#include <functional>
#include <string>
#include <thread>

namespace obs_camera_plugin {

// Starts `body` on a new thread named `name`; the system's error text when
// the thread cannot be started.
camera_protocol::Expected<std::thread, std::string> start_thread(const char* name,
                                                                 std::function<void()> body);

// Names the calling thread. Linux keeps at most 15 bytes of a thread name, so
// longer names are cut there.
void name_this_thread(const char* name);

} // namespace obs_camera_plugin
