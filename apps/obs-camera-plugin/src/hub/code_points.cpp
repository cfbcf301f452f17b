/*
 * Reads and writes UTF-8 one code point at a time, without shared state. The reader takes the
 * length from the lead byte and checks each following byte; malformed or cut-off input gives
 * U+FFFD with length 1, so a caller that advances by the length moves on and tries again at the
 * next byte.
 */
#include "hub/code_points.hpp"

#include <cstdint>

namespace obs_camera_plugin::hub {

// `at` must be below text.size(); the lead byte is read unchecked.
CodePoint code_point_at(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    constexpr CodePoint replacement{U'\uFFFD', 1};
    std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length;
    char32_t value;
    // The second byte's range is narrower after some leads: that rules out
    // overlong forms, surrogates and values above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        // E0 80 80 would be an overlong U+0000, and ED A0 80 the surrogate U+D800.
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return replacement;
    }
    if (text.size() - at < length) {
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(at + i);
        if (next < low || next > high) {
            return replacement;
        }
        low = 0x80;
        high = 0xBF;
        // E2 82 AC gives 0x02, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// The value is not checked: surrogates and values above U+10FFFF are the caller's to keep out.
void append_utf8(std::string& text, char32_t value) {
    auto put = [&](std::uint32_t bits) { text.push_back(static_cast<char>(bits)); };
    if (value < 0x80) {
        put(value);
    } else if (value < 0x800) {
        put(0xC0 | (value >> 6));
        put(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        put(0xE0 | (value >> 12));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    } else {
        put(0xF0 | (value >> 18));
        put(0x80 | ((value >> 12) & 0x3F));
        put(0x80 | ((value >> 6) & 0x3F));
        put(0x80 | (value & 0x3F));
    }
}

} // namespace obs_camera_plugin::hub
