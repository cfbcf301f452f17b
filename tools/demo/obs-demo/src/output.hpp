// What obs-demo prints: whole lines on stdout from any thread, complaints on
// stderr, and OBS's log (the module's lines always, the rest with --verbose).
#pragma once

#include <cstdarg>
#include <string>

namespace obs_demo {

void say(const std::string& line);
void complain(const std::string& text);

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Installs the handler for OBS's log lines.
void show_obs_log(bool verbose);

} // namespace obs_demo
