// obs-demo --replay: the hub simulator prepares two replay clips of its
// camera (one at full speed, one at a quarter), a Brannovale Replay source
// shows them, and the demo prints a line for each Ready, Play and Done as the
// hub saw them, then saves the picture held after the last clip.
#pragma once

#include "options.hpp"

#include <atomic>

namespace obs_demo {

int run_replay(const Options& options, const std::atomic<bool>& stop);

} // namespace obs_demo
