// What plugs phones in and out while the simulator runs: the timers of the
// command line and the command lines that come in.
#pragma once

#include "bus.hpp"
#include "commands.hpp"
#include "options.hpp"

#include "sim_common/log.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace usbmux_sim {

// Runs until `stop()` says so (asked at least every 100 ms). Timers count from
// the call; commands are read until their input ends. A line that is not a
// command is logged and skipped.
void run_control(Bus& bus, std::vector<TimedCommand> timers, std::optional<CommandLines> lines,
                 const std::function<bool()>& stop, const sim_common::Log& log);

} // namespace usbmux_sim
