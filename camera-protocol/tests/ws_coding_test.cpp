/*
 * Checks the small text codings under the WebSocket handshake, each by a table of inputs and exact
 * results: base64, the two handshake keys, percent coding, the OBS id format and header lines.
 * These are calls on plain text and bytes, with no socket and no shared state, so the tests can
 * run in any order.
 */
#include "camera_protocol/ws.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

namespace camera_protocol::ws {
namespace {

using test::span_of;

TEST(Base64, MatchesTheStandardVectors) {
    // The lengths 1 to 6 pass through each padding twice: two signs, one, none. The last row
    // reaches the end of the alphabet: FB FF splits into 62, 63 and 60, which gives "+/8" and one
    // sign of padding.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8="},
    };
    for (auto [bytes, text] : cases) {
        EXPECT_EQ(base64(span_of(bytes)), text) << bytes;
    }
}

TEST(AcceptKey, GivesTheSampleAnswer) {
    EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(ClientKey, IsTheNonceLittleEndianTwice) {
    // The lowest byte comes first, so the 16 bytes are 08 07 06 05 04 03 02 01 and the same again.
    EXPECT_EQ(client_key(0x0102030405060708), "CAcGBQQDAgEIBwYFBAMCAQ==");
    EXPECT_EQ(client_key(0), "AAAAAAAAAAAAAAAAAAAAAA==");
}

TEST(PercentCoding, EncodesEveryByteButTheUnreserved) {
    // Works on bytes, so ä, which is C3 A4 in UTF-8, becomes two escapes with uppercase digits.
    // The row with the zero byte needs its explicit length, because a view made from the bare
    // literal would end at that byte.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Cam 1/ä", "Cam%201%2F%C3%A4"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a+b%c", "a%2Bb%25c"},
        {"", ""},
        {std::string_view("\0\x7F\xFF", 3), "%00%7F%FF"},
    };
    for (auto [text, encoded] : cases) {
        EXPECT_EQ(percent_encode(text), encoded);
    }
}

TEST(PercentCoding, DecodesEscapesAndKeepsEverythingElse) {
    // A percent sign without two hex digits behind it stays as it is: in "%%41" the first is kept
    // and "%41" becomes A. A plus is not a space. UTF-8 is judged on the decoded bytes together,
    // so "%C3%A4" gives ä but "%C3" alone gives U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Cam%201%2F%C3%A4", "Cam 1/ä"},
        {"100%", "100%"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"%4z", "%4z"},
        {"%4a%4A", "JJ"},
        {"%%41", "%A"},
        {"a+b", "a+b"},
        {"%FF", "\uFFFD"},
        {"%C3", "\uFFFD"},
        {"", ""},
    };
    for (auto [text, decoded] : cases) {
        EXPECT_EQ(percent_decode(text), decoded) << text;
    }
}

TEST(IsObsId, AcceptsOnly32LowercaseHexCharacters) {
    // The refused rows miss by one step each: a capital letter run, 31 characters, 33 characters,
    // and a g at the right length.
    const std::pair<std::string_view, bool> cases[] = {
        {"0123456789abcdef0123456789abcdef", true},  {"0123456789ABCDEF0123456789abcdef", false},
        {"0123456789abcdef0123456789abcde", false},  {"0123456789abcdef0123456789abcdef0", false},
        {"0123456789abcdef0123456789abcdeg", false}, {"", false},
    };
    for (auto [text, valid] : cases) {
        EXPECT_EQ(is_obs_id(text), valid) << text;
    }
}

TEST(Header, FindsTheFirstLineWithTheNameIgnoringCase) {
    // The first line is skipped as the status line although it looks like a header. Spaces and
    // tabs around name and value are dropped, the first colon splits the line, so "a:1" keeps its
    // own, and a lone line feed also ends a line.
    constexpr std::string_view HEAD = "Upgrade: first-line-is-not-a-header\r\n"
                                      "upgrade:   WebSocket  \r\n"
                                      "no colon here\r\n"
                                      "  Host \t: a:1\r\n"
                                      "Empty:\r\n"
                                      "Bare-LF: yes\n"
                                      "UPGRADE: second\r\n"
                                      "\r\n";
    // An empty value is a found header and differs from std::nullopt, which stands for no such
    // line.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"Upgrade", "WebSocket"}, {"host", "a:1"},           {"empty", ""},
        {"Bare-LF", "yes"},       {"Missing", std::nullopt}, {"no colon here", std::nullopt},
    };
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(header(HEAD, name), value) << name;
    }
}

TEST(CheckHeaders, RefusesLineBreaksInNamesAndValues) {
    // CR and LF are each refused alone, since either could end the line and let the rest pass as a
    // further header. The last row has its break in the second header, so checking the first is
    // not enough.
    const std::pair<Headers, bool> cases[] = {
        {{}, true},
        {{{"x-brannovale-camera-key", "k"}, {"brannovale-camera", "Cam%201"}}, true},
        {{{"a", "b\r\nx: y"}}, false},
        {{{"a", "b\n"}}, false},
        {{{"a\r", "b"}}, false},
        {{{"ok", "ok"}, {"a\nb", "b"}}, false},
    };
    for (const auto& [headers, valid] : cases) {
        auto checked = check_headers(headers);
        ASSERT_EQ(checked.has_value(), valid);
        if (!valid) {
            EXPECT_EQ(checked.error(),
                      io_error(IoKind::invalid_input, "a header holds a line break"));
        }
    }
}

} // namespace
} // namespace camera_protocol::ws
