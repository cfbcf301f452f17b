// The C library's towlower depends on the process's locale, which OBS does
// not set to a UTF-8 one everywhere; utf8proc's tables do not. utf8proc maps
// one character to one, so the two rules of full lower-casing that depend on
// more (capital I with dot above, and the final sigma) are applied here.
// Case_Ignorable is taken as the mark, format and modifier categories; the
// few punctuation characters that Unicode also counts are not.
#include "base/lower_case.hpp"

#include "base/code_points.hpp"

#include <utf8proc.h>

namespace obs_camera_plugin {
namespace {

constexpr char32_t CAPITAL_I_WITH_DOT_ABOVE = 0x130;
constexpr char32_t COMBINING_DOT_ABOVE = 0x307;
constexpr char32_t CAPITAL_SIGMA = 0x3A3;
constexpr char32_t FINAL_SIGMA = 0x3C2;

utf8proc_category_t category(char32_t c) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(c));
}

bool is_cased(char32_t c) {
    auto code = static_cast<utf8proc_int32_t>(c);
    utf8proc_category_t kind = category(c);
    return kind == UTF8PROC_CATEGORY_LU || kind == UTF8PROC_CATEGORY_LL ||
           kind == UTF8PROC_CATEGORY_LT || utf8proc_tolower(code) != code ||
           utf8proc_toupper(code) != code;
}

bool is_case_ignorable(char32_t c) {
    utf8proc_category_t kind = category(c);
    return kind == UTF8PROC_CATEGORY_MN || kind == UTF8PROC_CATEGORY_ME ||
           kind == UTF8PROC_CATEGORY_CF || kind == UTF8PROC_CATEGORY_LM ||
           kind == UTF8PROC_CATEGORY_SK;
}

bool cased_after(std::string_view text, std::size_t from) {
    for (std::size_t at = from; at < text.size();) {
        CodePoint c = code_point_at(text, at);
        if (!is_case_ignorable(c.value)) {
            return is_cased(c.value);
        }
        at += c.length;
    }
    return false;
}

bool is_malformed(const CodePoint& c) {
    return c.length == 1 && c.value == U'\uFFFD';
}

} // namespace

std::string lower_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool cased_before = false; // a cased letter, then only case-ignorable characters
    for (std::size_t at = 0; at < text.size();) {
        CodePoint c = code_point_at(text, at);
        std::size_t next = at + c.length;
        if (is_malformed(c)) {
            // Not UTF-8: keep the byte as it is.
            out += text[at];
        } else if (c.value == CAPITAL_I_WITH_DOT_ABOVE) {
            // The dot stays, as a combining mark.
            out += 'i';
            append_utf8(out, COMBINING_DOT_ABOVE);
        } else if (c.value == CAPITAL_SIGMA && cased_before && !cased_after(text, next)) {
            append_utf8(out, FINAL_SIGMA);
        } else {
            append_utf8(out, static_cast<char32_t>(
                                 utf8proc_tolower(static_cast<utf8proc_int32_t>(c.value))));
        }
        if (is_malformed(c)) {
            cased_before = false;
        } else if (!is_case_ignorable(c.value)) {
            cased_before = is_cased(c.value);
        }
        at = next;
    }
    return out;
}

} // namespace obs_camera_plugin
