#include "camera_view.hpp"
#include "lib.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace obs_camera_plugin {
namespace {

struct CableCase {
    const char* value; // null: unset
    bool follow;
    const char* line; // null: nothing logged
};

TEST(CableSwitch, ReadsOnlyASingleByte) {
    const CableCase cases[] = {
        {nullptr, true, nullptr},
        {"", true, nullptr},
        {"00", true, nullptr},
        {"true", true, nullptr},
        {"x", true, nullptr},
        {"\xff", true, nullptr},
        {"0", false, "BRANNOVALE_CAMERA_CABLE=0: Direct to OBS does not follow phones on a cable"},
        {"1", true, "BRANNOVALE_CAMERA_CABLE=1: Direct to OBS follows phones on a cable"},
    };
    for (const CableCase& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
        CableSwitch choice = read_cable_switch(c.value);
        EXPECT_EQ(choice.follow, c.follow);
        if (c.line == nullptr) {
            EXPECT_FALSE(choice.line.has_value());
        } else {
            EXPECT_EQ(choice.line, std::string(c.line));
        }
    }
}

TEST(StatusMarkup, EscapesOnlyTextsThatHoldAnAngleBracket) {
    const std::pair<std::string, std::string> cases[] = {
        {"Live", "Live"},
        {"a<b", "<qt>a&lt;b</qt>"},
        {"Tom & Jerry", "Tom & Jerry"},
        {"a & <b> c", "<qt>a &amp; &lt;b&gt; c</qt>"},
        {std::string("x\0y", 3), "x y"},
        {std::string("<\0>", 3), "<qt>&lt; &gt;</qt>"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(status_markup(text), shown) << text;
    }
    // A long text full of brackets is escaped in one pass (replacing in place,
    // this took minutes).
    std::string brackets;
    for (int i = 0; i < 200'000; ++i) {
        brackets += "<&>";
    }
    const std::string markup = status_markup(brackets);
    EXPECT_EQ(markup.size(), 4 + 200'000 * (4 + 5 + 4) + 5);
    EXPECT_EQ(markup.substr(0, 17), "<qt>&lt;&amp;&gt;");
}

} // namespace
} // namespace obs_camera_plugin
