/*
 * Reads and writes single characters through utf8proc, so that callers can step through text by
 * the length each read returns.
 */
#include "base/code_points.hpp"

#include <utf8proc.h>

namespace obs_camera_plugin {

CodePoint code_point_at(std::string_view text, std::size_t at) {
    const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    utf8proc_int32_t value = 0;
    utf8proc_ssize_t length =
        utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - at), &value);
    // utf8proc reports malformed input as a negative length, which as a size_t would throw the
    // caller's walk far past the end.
    if (length <= 0) {
        return {U'\uFFFD', 1};
    }
    return {static_cast<char32_t>(value), static_cast<std::size_t>(length)};
}

void append_utf8(std::string& text, char32_t value) {
    // Four bytes hold the longest UTF-8 form; U+0307, for one, takes two, 0xCC 0x87.
    utf8proc_uint8_t bytes[4];
    utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(value), bytes);
    text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

} // namespace obs_camera_plugin
