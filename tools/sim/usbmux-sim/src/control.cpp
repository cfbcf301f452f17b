/*
 * Feeds the bus from two sources in one loop: timed commands and lines parsed as they come in.
 * Each round asks stop, applies the timers that are due and then waits up to 100 ms for lines, so
 * a timer can fire about that much late.
 */
#include "control.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace usbmux_sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto LOOK_EVERY = std::chrono::milliseconds(100);

bool blank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

} // namespace

void run_control(Bus& bus, std::vector<TimedCommand> timers, std::optional<CommandLines> lines,
                 const std::function<bool()>& stop, const sim_common::Log& log) {
    // Stable, so that commands set for the same second are applied in the order they were given.
    std::stable_sort(
        timers.begin(), timers.end(),
        [](const TimedCommand& a, const TimedCommand& b) { return a.seconds < b.seconds; });
    const auto start = Clock::now();
    std::size_t next_timer = 0;
    while (!stop()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        for (; next_timer < timers.size() && timers[next_timer].seconds <= elapsed; ++next_timer) {
            bus.apply(timers[next_timer].command);
        }
        // Without an input to poll, this sleep is what keeps the loop from spinning while timers
        // may still be due.
        if (!lines || lines->ended()) {
            std::this_thread::sleep_for(LOOK_EVERY);
            continue;
        }
        for (const std::string& line : lines->next(LOOK_EVERY)) {
            if (blank(line)) {
                continue;
            }
            if (auto command = parse_command(line)) {
                bus.apply(*command);
            } else {
                log(command.error());
            }
        }
    }
}

} // namespace usbmux_sim
