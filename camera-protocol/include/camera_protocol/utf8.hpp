// UTF-8 checks and decoding of untrusted text from the network.
#pragma once

#include <string>
#include <string_view>

namespace camera_protocol {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every ill-formed part replaced by U+FFFD: one
// replacement per maximal subpart, as Unicode recommends, so the result
// matches what other decoders show for the same bytes.
std::string utf8_lossy(std::string_view bytes);

} // namespace camera_protocol
