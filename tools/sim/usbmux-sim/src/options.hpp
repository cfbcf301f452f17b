// usbmux-sim's command line: where it listens, its phones, its refusals and
// when phones are plugged in or unplugged.
#pragma once

#include "commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace usbmux_sim {

struct PhoneSetup {
    std::uint64_t device = 0; // the device id in events and Connect requests
    std::string serial;
    std::uint16_t port = 0; // where its camera app is reached: 127.0.0.1:port
    bool attached = false;  // plugged in from the start
    std::string connection = "USB";
};

// Connect requests for the device are answered with this result, whatever
// else is known about it.
struct Refusal {
    std::uint64_t device = 0;
    std::uint64_t result = 0;
};

struct TimedCommand {
    double seconds = 0; // after the simulator started listening
    Command command;
};

struct Options {
    std::string socket;
    std::vector<PhoneSetup> phones;
    std::vector<Refusal> refusals;
    std::vector<TimedCommand> timers;
    // Where "plug ID" and "unplug ID" lines come from: "-" is standard input;
    // none reads no commands.
    std::optional<std::string> commands = "-";
    bool help = false;
};

Result<PhoneSetup> parse_phone(std::string_view text);
Result<Refusal> parse_refusal(std::string_view text);
// "ID:SECONDS".
Result<TimedCommand> parse_timer(std::string_view what, Command::Kind kind, std::string_view text);

// The arguments after the program name; "--name value" or "--name=value".
Result<Options> parse_options(const std::vector<std::string>& arguments);

std::string usage();

} // namespace usbmux_sim
