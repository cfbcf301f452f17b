// Orvanta's address, the key header, the watch addresses and the picked choice.
#include "camera/picker_rows.hpp"
#include "hub/target.hpp"

#include <gtest/gtest.h>

namespace obs_camera_plugin::hub {
namespace {

// Takes the hub already quoted and escaped, just as the message shows it, so each case spells out
// the escaping it expects.
std::string not_base_url(std::string_view quoted_hub) {
    return "the hub " + std::string(quoted_hub) +
           " is not a base URL such as http://192.168.1.20:1432";
}

TEST(HubAuthority, TakesTheHostOfAPlainHttpBase) {
    struct Case {
        std::string hub;
        std::string authority;
    };
    // An empty hub means the default address on this machine. One trailing slash is dropped, an
    // IPv6 host keeps its brackets, and letters outside ASCII pass unchanged.
    for (const Case& c : std::vector<Case>{
             {"", "127.0.0.1:1432"},
             {"http://192.168.1.20:1432/", "192.168.1.20:1432"},
             {"http://192.168.1.20:1432", "192.168.1.20:1432"},
             {"http://orvanta.local:1432", "orvanta.local:1432"},
             {"http://[::1]:1432", "[::1]:1432"},
             {"http://h\u00FCb:1", "h\u00FCb:1"},
         }) {
        auto found = Target{.hub = c.hub}.authority();
        ASSERT_TRUE(found) << c.hub << ": " << found.error();
        EXPECT_EQ(*found, c.authority) << c.hub;
    }
}

TEST(HubAuthority, RefusesAnythingElseShowingTheHubEscaped) {
    struct Case {
        std::string hub;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {"https://192.168.1.20:1432", R"("https://192.168.1.20:1432")"},
             {"http://", R"("http://")"},
             {"http:///", R"("http:///")"},
             {"http://a//", R"("http://a//")"},
             {"http://a/b", R"("http://a/b")"},
             {"http://my hub", R"("http://my hub")"},
             {"http://a\u00A0b", "\"http://a\u00A0b\""}, // no-break space
             {"http://a\u3000", "\"http://a\u3000\""},   // ideographic space
             {"HTTP://a", R"("HTTP://a")"},
             {"192.168.1.20:1432", R"("192.168.1.20:1432")"},
             {"say \"hi\"\\", R"("say \"hi\"\\")"},
             {"http://a\n\t\r", R"("http://a\n\t\r")"},
             {"http://a\x01\x7F", R"("http://a\u{1}\u{7f}")"},
             {"http://a\u0085", R"("http://a\u{85}")"},
         }) {
        auto found = Target{.hub = c.hub}.authority();
        ASSERT_FALSE(found) << c.hub;
        EXPECT_EQ(found.error(), not_base_url(c.shown));
    }
}

TEST(HubAuthority, RefusesAHubWithoutAPortNamingTheDefaultOne) {
    struct Case {
        std::string hub;
        std::string error;
    };
    // A colon with no number after it counts as no port, and so do the colons inside an IPv6
    // address. The suggested address drops the trailing slash or colon before adding the port.
    for (
        const Case& c : std::vector<Case>{
            {"http://192.168.1.20",
             R"(the hub "http://192.168.1.20" has no port: write it as http://192.168.1.20:1432)"},
            {"http://orvanta.local/",
             R"(the hub "http://orvanta.local/" has no port: write it as http://orvanta.local:1432)"},
            {"http://hub.local:",
             R"(the hub "http://hub.local:" has no port: write it as http://hub.local:1432)"},
            {"http://[::1]",
             R"(the hub "http://[::1]" has no port: write it as http://[::1]:1432)"},
            {"http://[fe80::1]/",
             R"(the hub "http://[fe80::1]/" has no port: write it as http://[fe80::1]:1432)"},
        }) {
        // Each hub is tried twice: without a camera through authority(), and with one through
        // watch_url(), which must pass the same error on.
        for (const Target& target : {Target{.hub = c.hub}, Target{.hub = c.hub, .camera = "c"}}) {
            auto found = target.camera.empty() ? target.authority() : target.watch_url(false);
            ASSERT_FALSE(found) << c.hub;
            EXPECT_EQ(found.error(), c.error);
        }
    }
}

TEST(HubKeyHeader, IsAbsentWithoutAKeyAndRefusesControlCharacters) {
    // The result holds an optional: having no key is a success without a header, not an error.
    EXPECT_EQ(*Target{}.key_header(), std::nullopt);
    EXPECT_EQ(*Target{.key = "s3cret \u00FC"}.key_header(),
              (Header{"x-brannovale-camera-key", "s3cret \u00FC"}));
    // The explicit length keeps the zero byte inside the key; a plain literal would end at "a".
    // U+009F is a control character of two bytes in UTF-8. All of these share the message about a
    // line break.
    for (const std::string& key :
         std::vector<std::string>{"abc\n", "a\rb", std::string("a\0b", 3), "a\x7F", "a\u009F"}) {
        auto header = Target{.key = key}.key_header();
        ASSERT_FALSE(header) << key;
        EXPECT_EQ(header.error(), "the camera key holds a line break");
    }
}

TEST(HubQuery, EncodesValuesByteByByte) {
    // With no pairs there is not even a question mark.
    EXPECT_EQ(encode_query({}), "");
    EXPECT_EQ(encode_query({{"camera", "a b/\u00FC"}}), "?camera=a%20b%2F%C3%BC");
    // Letters, digits and "-._~" stay as they are. An empty value keeps its name, as in "b=".
    EXPECT_EQ(encode_query({{"a", "AZaz09-._~"}, {"b", ""}, {"c", "&=?%+"}}),
              "?a=AZaz09-._~&b=&c=%26%3D%3F%25%2B");
}

TEST(HubWatchUrl, NamesTheRoleOrTheCamera) {
    struct Case {
        Target target;
        bool sound;
        std::string url;
    };
    Target role{.meet = "m 1", .day = "d", .platform = "p", .role = "main"};
    // A role carries meet, day and platform even without a key. A camera carries the meet only
    // when key and meet are both set, and sound=1 comes last, only when asked for.
    for (const Case& c : std::vector<Case>{
             {role, false,
              "ws://127.0.0.1:1432/local/camera/v1/watch?meetId=m%201&dayId=d&platformId=p&role="
              "main"},
             {role, true,
              "ws://127.0.0.1:1432/local/camera/v1/watch?meetId=m%201&dayId=d&platformId=p&role="
              "main&sound=1"},
             {{.hub = "http://10.0.0.2:80/", .camera = "c/1"},
              false,
              "ws://10.0.0.2:80/local/camera/v1/watch?camera=c%2F1"},
             {{.key = "k", .meet = "m", .camera = "c"},
              true,
              "ws://127.0.0.1:1432/local/camera/v1/watch?camera=c&meetId=m&sound=1"},
             {{.meet = "m", .camera = "c"},
              false,
              "ws://127.0.0.1:1432/local/camera/v1/watch?camera=c"},
             {{.key = "k", .camera = "c"},
              false,
              "ws://127.0.0.1:1432/local/camera/v1/watch?camera=c"},
         }) {
        auto url = c.target.watch_url(c.sound);
        ASSERT_TRUE(url) << c.url << ": " << url.error();
        EXPECT_EQ(*url, c.url);
    }
}

TEST(HubWatchUrl, FailsWithoutEnoughToName) {
    struct Case {
        Target target;
        std::string error;
    };
    // The second case has both a role and a camera: the role takes precedence, and its missing
    // meet is an error instead of a fall back to the camera.
    for (const Case& c : std::vector<Case>{
             {{.meet = "m", .platform = "p", .role = "main"},
              "the role has no meet, Day, and Platform"},
             {{.day = "d", .platform = "p", .role = "main", .camera = "c"},
              "the role has no meet, Day, and Platform"},
             {{.meet = "m", .day = "d", .role = "main"}, "the role has no meet, Day, and Platform"},
             {{.meet = "m"}, "no camera chosen"},
             {{.hub = "ftp://x", .camera = "c"}, not_base_url(R"("ftp://x")")},
         }) {
        auto url = c.target.watch_url(false);
        ASSERT_FALSE(url) << c.error;
        EXPECT_EQ(url.error(), c.error);
    }
}

TEST(HubReplayUrl, NeedsTheMeetAndPlatform) {
    // No day, key, role or camera is needed here. The "&" in the meet is encoded as %26, so it
    // cannot start another query value.
    auto url = Target{.hub = "http://h:1", .meet = "m&", .platform = "p"}.replay_url();
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "ws://h:1/local/camera/v1/replay-watch?meetId=m%26&platformId=p&speed=1");

    for (const Target& target : {Target{.meet = "m"}, Target{.platform = "p"}}) {
        auto missing = target.replay_url();
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "no meet and Platform");
    }
    auto bad_hub = Target{.hub = "x", .meet = "m", .platform = "p"}.replay_url();
    ASSERT_FALSE(bad_hub);
    EXPECT_EQ(bad_hub.error(), not_base_url(R"("x")"));
}

TEST(HubChosen, SplitsAPickedValue) {
    struct Case {
        std::string pick;
        Choice choice;
    };
    // The text is split after the first colon, so "abc:def" stays whole as the camera. The prefix
    // must match exactly, with case; anything else gives the same empty choice as an empty pick.
    for (const Case& c : std::vector<Case>{
             {"role:main", {"main", ""}},
             {"camera:abc:def", {"", "abc:def"}},
             {"camera:", {"", ""}},
             {"", {"", ""}},
             {"role", {"", ""}},
             {"roles:main", {"", ""}},
             {"Role:main", {"", ""}},
         }) {
        EXPECT_EQ(picked(c.pick), c.choice) << c.pick;
    }
}

TEST(HubTarget, ComparesAllSevenTexts) {
    // Filled by position, so this also depends on the field order: hub, key, meet, day, platform,
    // role, camera.
    Target a{"h", "k", "m", "d", "p", "r", "c"};
    EXPECT_EQ(a, (Target{"h", "k", "m", "d", "p", "r", "c"}));
    Target b = a;
    // Only the last field changes, so a comparison that stopped before the camera would still call
    // the two equal.
    b.camera = "other";
    EXPECT_NE(a, b);
}

} // namespace
} // namespace obs_camera_plugin::hub
