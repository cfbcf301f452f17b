// Lower-casing of camera names for the picker's sort key.
#pragma once

#include <string>
#include <string_view>

namespace obs_camera_plugin {

// `text` in lower case, as Unicode's full lower-casing gives it (see
// lower_case.cpp for the one simplification); bytes that are not UTF-8 are
// kept unchanged.
std::string lower_case(std::string_view text);

} // namespace obs_camera_plugin
