/*
 * Runs one table of byte strings through both utf8_lossy and is_utf8, so the repairer and the
 * validator must agree on what is well formed.
 */
#include "camera_protocol/utf8.hpp"

#include <gtest/gtest.h>

namespace camera_protocol {
namespace {

// `count` replacement characters.
std::string replacements(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "\uFFFD";
    }
    return text;
}

struct Case {
    std::string_view bytes;
    std::string lossy;
};

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    // E2 82 is a valid start of a longer character, so both bytes share one replacement. In E0 80
    // 80 the second byte already fails, so each byte gets its own.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"ä€😀", "ä€😀"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}, // U+10FFFF
        {"\x80", replacements(1)},                // lone continuation
        {"\xC0\x80", replacements(2)},            // overlong lead is never valid
        {"\xE0\x80\x80", replacements(3)},        // overlong
        {"\xED\xA0\x80", replacements(3)},        // surrogate
        {"\xF4\x90\x80\x80", replacements(4)},    // > U+10FFFF
        {"\xE2\x82", replacements(1)},            // truncated at the end
        {"\xE2\x82"
         "A",
         replacements(1) + "A"}, // truncated before ASCII
        {"\xF0\x9F\x98"
         "\xF0\x9F\x98\x80",
         replacements(1) + "😀"},
        {"a\xF5z\xFF", "a" + replacements(1) + "z" + replacements(1)},
    };
    for (const auto& [bytes, lossy] : cases) {
        EXPECT_EQ(utf8_lossy(bytes), lossy);
        // The validity flag is derived: text is valid exactly when repairing leaves it unchanged.
        EXPECT_EQ(is_utf8(bytes), lossy == bytes);
        EXPECT_TRUE(is_utf8(utf8_lossy(bytes)));
    }
}

} // namespace
} // namespace camera_protocol
