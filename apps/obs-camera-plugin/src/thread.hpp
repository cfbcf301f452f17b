// The named-thread starter now lives in the protocol library; these names
// keep the module's callers compiling.
#pragma once

#include "camera_protocol/threads.hpp"

namespace obs_camera_plugin {

using camera_protocol::name_this_thread;
using camera_protocol::start_thread;

} // namespace obs_camera_plugin
