/*
 * Sends output from several threads through one mutex so that lines don't mix, and sorts OBS's log
 * lines into those shown on stdout, those shown on stderr and those dropped.
 */
#include "output.hpp"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <util/base.h>

namespace obs_demo {
namespace {

std::mutex OUTPUT;
bool VERBOSE = false;

void handle_obs_log(int level, const char* pattern, va_list args, void*) {
    char text[4096];
    std::vsnprintf(text, sizeof text, pattern, args);
    std::string_view line(text);
    if (line.find("[brannovale-camera]") != std::string_view::npos) {
        // Called without holding OUTPUT, because say() locks it and std::mutex is not recursive.
        say("obs: " + std::string(line));
    } else if (VERBOSE) {
        std::lock_guard guard(OUTPUT);
        std::fprintf(stderr, "obs %d: %s\n", level, text);
    }
}

} // namespace

void say(const std::string& line) {
    std::lock_guard guard(OUTPUT);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line so that a reader at the end of a pipe sees it at once.
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::lock_guard guard(OUTPUT);
    std::fprintf(stderr, "obs-demo: %s\n", text.c_str());
}

std::string format(const char* pattern, ...) {
    // Longer results are cut to 511 characters.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

void show_obs_log(bool verbose) {
    // Set before the handler that reads it is installed.
    VERBOSE = verbose;
    base_set_log_handler(handle_obs_log, nullptr);
}

} // namespace obs_demo
