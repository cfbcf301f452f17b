// Stopping a simulator from the terminal or a test harness.
#pragma once

#include <atomic>

namespace sim_common {

// A flag that SIGINT and SIGTERM set; the handlers are installed on the first
// call. For a program's main loop.
const std::atomic<bool>& stop_on_signals();

} // namespace sim_common
