#include "camera_protocol/peer_text.hpp"

#include <cstdint>

namespace camera_protocol {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view ellipsis = "\xE2\x80\xA6";              // U+2026

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length in bytes of the valid UTF-8 sequence at the start of `text`, or
// 0 when it does not start with one (stray continuation byte, overlong form,
// surrogate, beyond U+10FFFF, or cut short).
std::size_t sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_min = lead == 0xE0 ? 0xA0 : 0x80; // no overlong forms
        second_max = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_min = lead == 0xF0 ? 0x90 : 0x80; // no overlong forms
        second_max = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < second_min || byte(1) > second_max) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte(i))) {
            return 0;
        }
    }
    return length;
}

bool is_control(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    // U+0080–U+009F are encoded C2 80 – C2 9F.
    return character.size() == 2 && lead == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

} // namespace

std::string one_line_peer_text(std::string_view text, std::size_t max_characters) {
    std::string line;
    line.reserve(text.size());
    std::size_t characters = 0;
    std::size_t end_before_last_kept = 0; // byte size of the first max_characters - 1 characters
    while (!text.empty()) {
        if (characters == max_characters) {
            // One more character is coming: the last kept one gives way to "…".
            line.resize(end_before_last_kept);
            if (max_characters > 0) {
                line += ellipsis;
            }
            return line;
        }
        if (characters + 1 == max_characters) {
            end_before_last_kept = line.size();
        }
        const std::size_t length = sequence_length(text);
        if (length == 0) {
            line += replacement_character;
            text.remove_prefix(1);
        } else {
            const std::string_view character = text.substr(0, length);
            if (is_control(character)) {
                line += ' ';
            } else {
                line += character;
            }
            text.remove_prefix(length);
        }
        ++characters;
    }
    return line;
}

} // namespace camera_protocol
