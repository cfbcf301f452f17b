#include "camera_protocol/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace camera_protocol {
namespace {

// The length of the well-formed sequence at `at`, or of the longest prefix of
// one (the maximal subpart) negated, so -1 .. -3 mean "replace that many bytes".
int sequence_length(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    int length;
    // The second byte's range is narrower after some leads: it is what rules
    // out overlong forms, surrogates and values above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) {
            return -i;
        }
        std::uint8_t next = byte(at + i);
        if (next < low || next > high) {
            return -i;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

} // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        int length = sequence_length(bytes, at);
        if (length < 0) {
            return false;
        }
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        int length = sequence_length(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append("\xEF\xBF\xBD");
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

} // namespace camera_protocol
