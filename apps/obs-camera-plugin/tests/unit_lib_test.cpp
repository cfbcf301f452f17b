#include "lib.hpp"
#include "properties.hpp"

#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <util/base.h>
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

std::vector<std::pair<int, std::string>> logged;

void keep_line(int level, const char* format, va_list args, void*) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    logged.emplace_back(level, buffer);
}

TEST(Log, ReplacesNulBytesAndKeepsTheRest) {
    base_set_log_handler(keep_line, nullptr);
    logged.clear();
    log(log_info, std::string("before\0after", 12));
    log(log_error, "plain");
    base_set_log_handler(nullptr, nullptr);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], (std::pair<int, std::string>{300, "[brannovale-camera] before after"}));
    EXPECT_EQ(logged[1], (std::pair<int, std::string>{100, "[brannovale-camera] plain"}));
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
}

} // namespace
} // namespace obs_camera_plugin
