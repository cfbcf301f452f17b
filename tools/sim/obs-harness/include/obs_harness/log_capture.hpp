// Keeps the lines libobs logs so tests can look for them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace obs_harness {

struct LogLine {
    int level;
    std::string text;
};

// Installs the capturing log handler (lines still go to stderr).
void capture_log();
std::vector<LogLine> log_lines();
// How many captured lines contain `fragment`.
std::size_t count_log(const std::string& fragment);
// Waits at most `timeout` until a line containing `fragment` was logged.
bool wait_for_log(const std::string& fragment, std::chrono::milliseconds timeout);

} // namespace obs_harness
