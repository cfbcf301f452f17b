// The pieces of a simulator's command line: "--name value" arguments, and
// "key=value,..." field lists with their numbers, seconds and flags checked.
#pragma once

#include "media_gen/result.hpp"

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim_common {

using media_gen::failure;
using media_gen::Result;

struct Argument {
    std::string name;  // "--port"; "-h" is read as "--help"
    std::string value; // empty for a switch
};

// The arguments after the program name, "--name value" or "--name=value";
// the names `is_switch` accepts take no value.
Result<std::vector<Argument>>
split_arguments(const std::vector<std::string>& arguments,
                const std::function<bool(std::string_view)>& is_switch);

// The options every simulator has.
struct SimulatorOptions {
    explicit SimulatorOptions(std::uint16_t default_port) : port(default_port) {}

    std::uint16_t port;        // 0: a free port
    double loop_seconds = 2.0; // length of the pre-encoded loops
    std::string capture_log;   // empty: none
    bool help = false;
};

// Reads --port, --loop-seconds, --capture-log and --help; false for any other name.
Result<bool> apply_simulator_option(SimulatorOptions& options, const Argument& argument);

// Reads a program's options: splits the arguments and hands each to `apply`,
// which stores it and says true, or says false for a name it does not know
// ("unknown option NAME"). The first failure ends the reading.
Result<bool> read_arguments(const std::vector<std::string>& arguments,
                            const std::function<bool(std::string_view)>& is_switch,
                            const std::function<Result<bool>(const Argument&)>& apply);

// Where the programs a bench or a demo starts are: the built module and the
// simulators.
struct ProgramPaths {
    std::string module;
    std::string hub_sim;
    std::string phone_sim;
    std::string usbmux_sim;
};

// Reads --module, --hub-sim, --phone-sim and --usbmux-sim; false for any other name.
Result<bool> apply_program_path(ProgramPaths& paths, const Argument& argument);

struct Field {
    std::string key;
    std::string value;
};

// Splits "k=v,k=\"v, with comma\"" into fields; the quotes around a value go.
Result<std::vector<Field>> split_fields(std::string_view text);

// A whole decimal number from `low` to `high`.
template <class T> Result<T> number(std::string_view what, std::string_view text, T low, T high) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return failure(std::string(what) + " must be a number from " + std::to_string(low) +
                       " to " + std::to_string(high) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// "WIDTHxHEIGHT", each a whole number from `low` to its largest.
Result<PictureSize> picture_size(std::string_view what, std::string_view text, std::uint32_t low,
                                 std::uint32_t max_width, std::uint32_t max_height);

// A finite, non-negative number of seconds.
Result<double> seconds(std::string_view what, std::string_view text);

// "0" or "1".
Result<bool> flag(std::string_view what, std::string_view text);

// Stores a parsed value in `target` and says true, or passes the failure on.
template <class T, class U> Result<bool> store(T& target, Result<U> parsed) {
    if (!parsed) {
        return failure(std::move(parsed).error());
    }
    target = std::move(parsed).value();
    return true;
}

} // namespace sim_common
