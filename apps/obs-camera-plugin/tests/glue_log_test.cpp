// The module's log lines as OBS receives them.
#include "base/lib.hpp"
#include "obs/obs_host.hpp"

#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <util/base.h>
#include <vector>

namespace obs_camera_plugin {
namespace {

// Captures what reaches libobs's log handler as pairs of level and formatted text, and checks
// prefix, level and routing. Each test installs `keep_line`, empties this shared list, logs, and
// puts the default handler back before it compares.
std::vector<std::pair<int, std::string>> logged;

void keep_line(int level, const char* format, va_list args, void*) {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    logged.emplace_back(level, buffer);
}

TEST(Log, ReplacesNulBytesAndKeepsTheRest) {
    base_set_log_handler(keep_line, nullptr);
    logged.clear();
    // The length 12 (6 + 1 + 5) carries the NUL into the string; without it the text would end at
    // "before".
    obs_log(log_info, std::string("before\0after", 12));
    obs_log(log_error, "plain");
    base_set_log_handler(nullptr, nullptr);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], (std::pair<int, std::string>{300, "[brannovale-camera] before after"}));
    EXPECT_EQ(logged[1], (std::pair<int, std::string>{100, "[brannovale-camera] plain"}));
}

TEST(Log, ModuleLinesGoToObsOnceConnected) {
    base_set_log_handler(keep_line, nullptr);
    logged.clear();
    connect_to_obs(nullptr);
    log(log_info, "through the module");
    // With the sink gone the next line must not reach OBS, so one entry is expected.
    set_log_sink(nullptr);
    log(log_info, "not to OBS");
    base_set_log_handler(nullptr, nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].second, "[brannovale-camera] through the module");
}

} // namespace
} // namespace obs_camera_plugin
