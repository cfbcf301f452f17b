// Error texts that carry a libavcodec status: "{head}{status})", the status as
// a signed decimal number.
#pragma once

#include <string>
#include <string_view>

namespace obs_camera_plugin::decode::libavcodec {

// `head` ends where the number goes, e.g. "decoding failed (".
inline std::string status_text(std::string_view head, int status) {
    std::string text(head);
    text += std::to_string(status);
    text += ')';
    return text;
}

} // namespace obs_camera_plugin::decode::libavcodec
