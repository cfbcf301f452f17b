// The C library's towlower depends on the process's locale, which OBS does
// not set to a UTF-8 one everywhere, and no Unicode library is linked; so the
// case tables of the scripts that camera names are most likely written in are
// kept here: ASCII, Latin-1 Supplement, Latin Extended-A, Latin Extended
// Additional, Greek and Coptic (with the final sigma), Cyrillic with its
// Supplement, and Armenian. Characters of other scripts (Latin Extended-B,
// Georgian, Cherokee, Glagolitic, full-width forms, Deseret and the like) keep
// their case. The final sigma rule looks past combining diacritical marks
// only, not past every case-ignorable character.
#include "hub/lower_case.hpp"

#include "hub/code_points.hpp"

namespace obs_camera_plugin::hub {
namespace {

bool in(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}
bool even(char32_t c) {
    return c % 2 == 0;
}

// The single-character lower-case mapping; U+0130 and the final sigma, which
// depend on more than one character, are handled by the caller.
char32_t lower(char32_t c) {
    if (in(c, U'A', U'Z')) {
        return c + 0x20;
    }
    if (c < 0xC0) {
        return c;
    }
    // Latin-1 Supplement and Latin Extended-A.
    if (in(c, 0xC0, 0xDE) && c != 0xD7) {
        return c + 0x20;
    }
    if ((in(c, 0x100, 0x12F) || in(c, 0x132, 0x137) || in(c, 0x14A, 0x177)) && even(c)) {
        return c + 1;
    }
    if ((in(c, 0x139, 0x148) || in(c, 0x179, 0x17E)) && !even(c)) {
        return c + 1;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    // Greek and Coptic.
    if (c == 0x370 || c == 0x372 || c == 0x376 || (in(c, 0x3D8, 0x3EF) && even(c))) {
        return c + 1;
    }
    switch (c) {
    case 0x37F:
        return 0x3F3;
    case 0x386:
        return 0x3AC;
    case 0x38C:
        return 0x3CC;
    case 0x3CF:
        return 0x3D7;
    case 0x3F4:
        return 0x3B8;
    case 0x3F7:
        return 0x3F8;
    case 0x3F9:
        return 0x3F2;
    case 0x3FA:
        return 0x3FB;
    default:
        break;
    }
    if (in(c, 0x388, 0x38A)) {
        return c + 0x25;
    }
    if (in(c, 0x38E, 0x38F)) {
        return c + 0x3F;
    }
    if (in(c, 0x391, 0x3A1) || in(c, 0x3A3, 0x3AB)) {
        return c + 0x20;
    }
    if (in(c, 0x3FD, 0x3FF)) {
        return c - 0x82;
    }
    // Cyrillic and Cyrillic Supplement.
    if (in(c, 0x400, 0x40F)) {
        return c + 0x50;
    }
    if (in(c, 0x410, 0x42F)) {
        return c + 0x20;
    }
    if ((in(c, 0x460, 0x481) || in(c, 0x48A, 0x4BF) || in(c, 0x4D0, 0x52F)) && even(c)) {
        return c + 1;
    }
    if (c == 0x4C0) {
        return 0x4CF;
    }
    if (in(c, 0x4C1, 0x4CE) && !even(c)) {
        return c + 1;
    }
    // Armenian.
    if (in(c, 0x531, 0x556)) {
        return c + 0x30;
    }
    // Latin Extended Additional.
    if ((in(c, 0x1E00, 0x1E95) || in(c, 0x1EA0, 0x1EFF)) && even(c)) {
        return c + 1;
    }
    if (c == 0x1E9E) {
        return 0xDF;
    }
    return c;
}

// Letters that have case, within the scripts covered above.
bool is_cased(char32_t c) {
    return in(c, U'A', U'Z') || in(c, U'a', U'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (in(c, 0xC0, 0x24F) && c != 0xD7 && c != 0xF7) || in(c, 0x370, 0x373) ||
           in(c, 0x376, 0x377) || in(c, 0x37B, 0x37D) || c == 0x37F || c == 0x386 ||
           (in(c, 0x388, 0x3FF) && c != 0x3F6) || in(c, 0x400, 0x481) || in(c, 0x48A, 0x52F) ||
           in(c, 0x531, 0x556) || in(c, 0x560, 0x588) || in(c, 0x1E00, 0x1EFF);
}

bool is_combining_mark(char32_t c) {
    return in(c, 0x300, 0x36F);
}

bool cased_after(std::string_view text, std::size_t from) {
    for (std::size_t at = from; at < text.size();) {
        CodePoint c = code_point_at(text, at);
        if (!is_combining_mark(c.value)) {
            return is_cased(c.value);
        }
        at += c.length;
    }
    return false;
}

} // namespace

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t previous = 0; // the last character that is not a combining mark
    for (std::size_t at = 0; at < text.size();) {
        CodePoint c = code_point_at(text, at);
        std::size_t next = at + c.length;
        if (c.length == 1 && c.value == U'\uFFFD') {
            // Not UTF-8: keep the byte as it is.
            out += text[at];
        } else if (c.value == 0x130) {
            // Capital I with dot above keeps its dot as a combining mark.
            out += 'i';
            append_utf8(out, 0x307);
        } else if (c.value == 0x3A3 && is_cased(previous) && !cased_after(text, next)) {
            append_utf8(out, 0x3C2);
        } else {
            append_utf8(out, lower(c.value));
        }
        if (!is_combining_mark(c.value)) {
            previous = c.value;
        }
        at = next;
    }
    return out;
}

} // namespace obs_camera_plugin::hub
