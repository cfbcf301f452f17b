// Nothing unwinds into libobs: an exception thrown behind a callback is logged
// and the slot gets its neutral value.
#include "base/lib.hpp"
#include "obs/callback_bridge.hpp"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace obs_camera_plugin {
namespace {

// Runs functions that return or throw through `callback` and `plain_callback`, then checks the
// value handed back and the line logged. `keep` is the log sink that gathers those lines here, so
// the test empties the list before its first call.
std::vector<std::string> lines;

void keep(int, std::string_view text) {
    lines.emplace_back(text);
}

struct Record {
    int calls = 0;
};

const char* name_of(Record& record, int n) {
    ++record.calls;
    if (n < 0) {
        throw std::runtime_error("no name");
    }
    return "named";
}

// An int is no std::exception, so its log line ends after "a callback failed" with no text.
bool refuses(Record*) {
    throw 7;
}

void* create(int n) {
    if (n < 0) {
        throw std::bad_alloc();
    }
    return &lines;
}

void nothing(Record& record) {
    ++record.calls;
    throw std::logic_error("broken");
}

TEST(CallbackBridge, AnExceptionIsLoggedAndGivesTheNeutralValue) {
    set_log_sink(keep);
    lines.clear();
    Record record;
    EXPECT_STREQ(callback<&name_of>(&record, 1), "named");
    EXPECT_EQ(callback<&name_of>(&record, -1), nullptr);
    EXPECT_FALSE(callback<&refuses>(&record));
    EXPECT_EQ(plain_callback<&create>(1), &lines);
    EXPECT_EQ(plain_callback<&create>(-1), nullptr);
    callback<&nothing>(&record);
    set_log_sink(nullptr);
    // `name_of` ran twice and `nothing` once; both count before they throw, so failed calls are
    // included.
    EXPECT_EQ(record.calls, 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"a callback failed: no name", "a callback failed",
                                               "a callback failed: std::bad_alloc",
                                               "a callback failed: broken"}));
}

} // namespace
} // namespace obs_camera_plugin
