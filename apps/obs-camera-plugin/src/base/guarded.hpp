// The module's name for the protocol library's value-with-its-mutex.
#pragma once

#include "camera_protocol/guarded.hpp"

namespace obs_camera_plugin {

using camera_protocol::Guarded;

} // namespace obs_camera_plugin
