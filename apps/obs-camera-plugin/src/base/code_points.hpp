// Walking UTF-8 text one character at a time, for the checks and the
// lower-casing that work on characters rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace obs_camera_plugin {

struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0; // bytes taken from the text
};

// The character starting at byte `at` (which must be inside `text`). A byte
// that does not start a well-formed sequence reads as U+FFFD, one byte long,
// so that any byte string can be walked to its end.
CodePoint code_point_at(std::string_view text, std::size_t at);

// Appends the UTF-8 form of `value`.
void append_utf8(std::string& text, char32_t value);

} // namespace obs_camera_plugin
