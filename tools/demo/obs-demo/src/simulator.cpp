/*
 * Starts a child program, reads its output until it says it is ready, and hands it back as a
 * Simulator with the address it named. Later output stays unread until relay() is called. Two
 * small parsers pull the picture loop's length and the port out of the text.
 */
#include "simulator.hpp"

#include "output.hpp"

#include <charconv>
#include <optional>

namespace obs_demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A line holding "loop of 300 pictures" gives 300. Zero is refused because 0 in Simulator means
// that no length was given.
std::optional<std::uint32_t> loop_pictures_in(const std::string& line) {
    const std::string marker = "loop of ";
    auto at = line.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::uint32_t pictures = 0;
    const char* first = line.data() + at + marker.size();
    auto [end, error] = std::from_chars(first, line.data() + line.size(), pictures);
    if (error != std::errc() || end == first || pictures == 0) {
        return std::nullopt;
    }
    return pictures;
}

} // namespace

// Stops at the first read that brings no line within 10 ms.
void Simulator::relay() {
    while (auto line = child.read_line(10ms)) {
        say(*line);
    }
}

media_gen::Result<Simulator> start_simulator(const std::string& name, const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             const std::atomic<bool>& stop,
                                             const std::string& ready) {
    auto child = obs_harness::ChildProcess::start(program, arguments, true);
    if (!child) {
        return media_gen::failure("cannot start " + program);
    }
    Simulator simulator{name, std::move(*child), {}, 0};
    auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && !stop.load()) {
        auto asked = Clock::now();
        auto line = simulator.child.read_line(500ms);
        if (!line) {
            // An empty answer well before the wait is over: its output ended.
            if (Clock::now() - asked < 400ms) {
                return media_gen::failure(name + " ended before it was ready");
            }
            continue;
        }
        // A test for the prefix at position 0. The ready line itself is not echoed, and lines
        // after it are left for relay().
        if (line->rfind(ready, 0) == 0) {
            simulator.address = line->substr(ready.size());
            return simulator;
        }
        say(*line);
        // The first length named is kept; later ones are ignored.
        if (auto pictures = loop_pictures_in(*line); pictures && simulator.loop_pictures == 0) {
            simulator.loop_pictures = *pictures;
        }
    }
    return media_gen::failure(stop.load() ? "stopped" : name + " was not ready within a minute");
}

int port_of(const std::string& address) {
    const std::string prefix = "127.0.0.1:";
    if (address.rfind(prefix, 0) != 0) {
        return 0;
    }
    int port = 0;
    const char* first = address.data() + prefix.size();
    const char* last = address.data() + address.size();
    auto [end, error] = std::from_chars(first, last, port);
    return error == std::errc() && end == last && port > 0 && port <= 65535 ? port : 0;
}

} // namespace obs_demo
