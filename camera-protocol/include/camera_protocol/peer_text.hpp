// Text a peer sent us, made fit for one line of a status display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace camera_protocol {

// At most this many characters of peer text reach a status line.
inline constexpr std::size_t peer_text_max_characters = 200;

// `text` with every control character (U+0000–U+001F, U+007F, U+0080–U+009F)
// replaced by a space and every byte that is not part of valid UTF-8 by
// U+FFFD, so that a peer cannot break or restyle the line. Longer than
// `max_characters` characters, it is cut to `max_characters - 1` and ends in
// "…". Characters are Unicode code points.
std::string one_line_peer_text(std::string_view text,
                               std::size_t max_characters = peer_text_max_characters);

} // namespace camera_protocol
