// The same camera played several ways in this one libobs process, one after
// the other: the module's camera source via the hub simulator and via the
// cable, and OBS's own media source (the obs-ffmpeg plug-in) over SRT from
// srt-sender at SRT's default latency and at the lowest latency that loses no
// picture here; against a floor of a bare decode plus one OBS frame. Every way
// is read the same way: glass to glass from OBS's program output, CPU of the
// threads that came with the source.
#pragma once

#include "bare_decode.hpp"
#include "cable.hpp"
#include "core.hpp"
#include "output_watch.hpp"
#include "simulator_process.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <obs.hpp>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

struct WayFigures {
    std::optional<Summary> glass_ms;
    std::size_t shown = 0;           // new pictures in OBS's output
    std::optional<std::size_t> lost; // loop numbers never shown between shown ones
    std::size_t unread = 0;          // output frames without a readable number
    std::size_t unmatched = 0;       // shown pictures without a capture row
    std::size_t source_threads = 0;  // threads that came with the source
    std::size_t threads_gone = 0;    // of those, ended during the window
    std::optional<double> source_cpu_ms_per_shown;
    std::optional<double> process_cpu_ms_per_shown;
    std::optional<double> source_cpu_percent; // of one processor, over the window
    double render_ms = 0;                     // OBS's average time to render a frame
    std::uint64_t obs_frames = 0;
    std::uint64_t obs_lagged = 0;
    std::string load_before;
    std::string load_after;
    double window_s = 0;
};

struct WayRow {
    std::string way;
    std::string detail;
    std::optional<WayFigures> figures;
    std::string error; // why there are no figures
};

struct LatencyTry {
    std::uint32_t latency_ms = 0;
    std::optional<WayFigures> figures;
    std::string error;
};

struct CompareSetup {
    CameraSpec camera; // its id is set per way
    double loop_seconds = 2;
    std::uint32_t loop_pictures = 60;
    double warmup_s = 2;
    double window_s = 10;
    double search_window_s = 5;
    std::filesystem::path scratch;
    bool keep = false;
    std::filesystem::path hub_sim;
    std::filesystem::path phone_sim;
    std::filesystem::path srt_sender;
    Multiplexer* multiplexer = nullptr; // none: no cable row
    std::string no_cable;               // why, when there is none
    std::string no_media_source;        // non-empty: why the media source rows are not run
    std::uint32_t srt_default_ms = 120;
    std::vector<std::uint32_t> srt_tries{20, 40, 60, 80};
};

struct Comparison {
    CameraSpec camera;
    double window_s = 0;
    double warmup_s = 0;
    double search_window_s = 0;
    double frame_interval_ms = 0;
    std::vector<WayRow> rows; // the first is the module via the hub
    std::vector<LatencyTry> tries;
    std::string lowest; // which latency the second media source row used, and why
    std::vector<std::string> media_settings; // "name value (default ...)"
    std::string load_start;
    std::string load_end;
};

Comparison compare_ways(const CompareSetup& setup, OutputWatch& output,
                        const std::function<void(const std::string&)>& say);

std::string render_comparison(const Comparison& comparison);

// OBS's media source playing srt-sender's stream on `port` at `latency_ms`,
// with the settings the comparison uses: in the program scene, or in none.
Result<OBSSourceAutoRelease> make_media_source(const std::string& name, int port,
                                               std::uint32_t latency_ms, bool in_program);

} // namespace playback_bench
