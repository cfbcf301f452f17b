// filter-bench's command line: how long each window runs, OBS's frame rate,
// the source's picture size and where the table goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace filter_bench {

struct Options {
    std::uint32_t seconds = 10;
    std::uint32_t fps = 30;
    std::uint32_t width = 1920; // the source's pictures
    std::uint32_t height = 1080;
    std::string out;
    bool append = false;
};

extern const char* const USAGE;

// The options after the program name; none when any is unknown or out of range.
std::optional<Options> parse(int argc, char** argv);

} // namespace filter_bench
