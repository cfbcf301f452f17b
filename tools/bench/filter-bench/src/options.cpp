/*
 * Turns the command line into an Options value. parse starts from the defaults and gives the words
 * after the program name to sim_common's reader, along with apply, which checks one argument and
 * writes it into the Options that parse holds. When the reading fails, the partly filled value is
 * dropped and the caller gets nothing.
 */
#include "options.hpp"

#include "sim_common/option_values.hpp"

#include <vector>

namespace filter_bench {

const char* const USAGE =
    "usage: filter-bench [--seconds N] [--fps N] [--source WxH] [--out FILE [--append]]\n"
    "  --seconds N   length of each measured window (10)\n"
    "  --fps N       OBS's and the source's frame rate (30)\n"
    "  --source WxH  the source's picture size (1920x1080)\n"
    "  --out FILE    also write the table as markdown\n"
    "  --append      add to FILE instead of replacing it\n";

namespace {

using sim_common::Argument;
using sim_common::Result;

// Returns false for a name it doesn't know and an error for a bad size; --source changes neither
// width nor height unless the whole size was read.
Result<bool> apply(Options& options, const Argument& argument) {
    const std::string& name = argument.name;
    if (name == "--append") {
        options.append = true;
    } else if (name == "--seconds") {
        return sim_common::store(options.seconds, sim_common::number<std::uint32_t>(
                                                      "--seconds", argument.value, 2, 600));
    } else if (name == "--fps") {
        return sim_common::store(options.fps,
                                 sim_common::number<std::uint32_t>("--fps", argument.value, 1, 60));
    } else if (name == "--source") {
        auto size = sim_common::picture_size("--source", argument.value, 16, 1920, 1080);
        if (!size) {
            return sim_common::failure(std::move(size).error());
        }
        // The pictures are 4:2:0: an odd size goes down to the even one below.
        options.width = size->width & ~1u;
        // Clearing the lowest bit takes 853x481 to 852x480 and leaves an even size as it is.
        options.height = size->height & ~1u;
    } else if (name == "--out") {
        options.out = argument.value;
    } else {
        return false;
    }
    return true;
}

} // namespace

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    auto read = sim_common::read_arguments(
        std::vector<std::string>(argv + 1, argv + argc),
        [](std::string_view name) { return name == "--append"; },
        [&](const Argument& argument) { return apply(options, argument); });
    if (!read) {
        return std::nullopt;
    }
    return options;
}

} // namespace filter_bench
