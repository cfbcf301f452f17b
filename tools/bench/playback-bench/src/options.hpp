// playback-bench's command line: what to measure and for how long, and
// where the programs it runs are.
#pragma once

#include "media_gen/result.hpp"
#include "sim_common/option_values.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

// The module and the simulators (sim_common's program paths) are this build's.
struct Options : sim_common::ProgramPaths {
    Options()
        : sim_common::ProgramPaths{BRANNOVALE_MODULE_PATH, HUB_SIM_PATH, PHONE_SIM_PATH,
                                   USBMUX_SIM_PATH} {}

    std::filesystem::path out = "bench-results.md";
    std::filesystem::path srt_sender = SRT_SENDER_PATH;
    // Empty: the one libobs finds in its own module folders.
    std::filesystem::path obs_ffmpeg;
    std::filesystem::path obs_ffmpeg_data;
    bool compare = true;
    bool media_source = true;
    bool cable = true;
    std::vector<std::uint32_t> srt_latencies{20, 40, 60, 80};
    double search_window_s = 5;
    std::vector<std::string> codecs{"h264", "hevc"};
    std::uint16_t fps = 30;
    std::uint32_t width = 320;
    std::uint32_t height = 180;
    double warmup_s = 2;
    double window_s = 10;
    double sweep_warmup_s = 2;
    double sweep_window_s = 6;
    std::size_t max_h264 = 8;
    std::size_t max_hevc = 5;
    std::size_t max_media = 4;
    std::uint32_t bit_rate = 6'000'000;
    std::uint32_t keyint = 30;
    double loop_seconds = 2;
    bool sweep = true;
    bool keep = false;
    bool sweep_rendered = false;
    std::optional<double> soak_s;
    bool sync = true;
    bool sync_only = false;
    double sync_window_s = 60;
    std::uint32_t sync_srt_latency_ms = 120;
    bool soak_only = false;
    bool help = false;
};

// The text --help prints.
extern const char* const USAGE;

// The options after the program name; a failure says what is wrong.
media_gen::Result<Options> parse_options(int argc, char** argv);

} // namespace playback_bench
