// What the module's operations return: the value, or a lower-case text for
// the status line and the log.
#pragma once

#include "camera_protocol/expected.hpp"

#include <string>

namespace obs_camera_plugin {

template <class T> using Result = camera_protocol::Expected<T, std::string>;

} // namespace obs_camera_plugin
