// Errors that wrap a library's own words: "<the module's part> (<reason>)".
// The reason (a library's status number or text) differs between library
// releases, so a test checks the module's part and that a reason is there.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace obs_camera_plugin::testing {

inline ::testing::AssertionResult wraps_a_reason(std::string_view error, std::string_view part) {
    const std::string head = std::string(part) + " (";
    const bool shaped = error.size() > head.size() + 1 && error.substr(0, head.size()) == head &&
                        error.back() == ')';
    if (shaped) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "\"" << error << "\" is not \"" << part << " (<reason>)\"";
}

} // namespace obs_camera_plugin::testing
