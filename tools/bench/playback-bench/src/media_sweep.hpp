// Several of OBS's media sources at once, each playing its own srt-sender:
// how many 1080p30 H.264 or HEVC streams play with no picture dropped. The sources are
// active but in no scene, as the module's sources are in its sweep, so OBS
// takes every picture they give but the software renderer does not draw them;
// the pictures each source presents are counted by polling its current frame.
#pragma once

#include "simulator_process.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace playback_bench {

struct MediaSweepStep {
    std::size_t sources = 0;
    std::vector<std::size_t> presented; // distinct pictures per source in the window
    double window_s = 0;
    double fps = 30;
    double process_cpu_percent = 0; // of one processor
    std::uint64_t obs_frames = 0;
    std::uint64_t obs_lagged = 0;
    std::string load_before;
    std::string load_after;

    // Pictures the stream had in the window less those presented, for the
    // source that presented fewest (one allowed for the window's edges).
    std::size_t worst_missing() const;
    double worst_missing_percent() const;
    bool clean() const { return !presented.empty() && worst_missing() == 0; }
};

struct MediaSweep {
    std::string label; // "H.264", "HEVC"
    std::vector<MediaSweepStep> steps;
    std::string error; // why it stopped, when it did not end by itself
    std::size_t limit = 0;
    std::uint32_t latency_ms = 0;
};

// 1, 2, ... `limit` media sources on as many srt-senders (started by
// `start_sender(k)`), `warmup_s` then `window_s` each; stops once a step
// misses 5 % of a stream or more.
MediaSweep
sweep_media_sources(const std::string& label, std::size_t limit, std::uint32_t latency_ms,
                    double warmup_s, double window_s,
                    const std::function<Result<SimulatorProcess>(std::size_t)>& start_sender,
                    const std::function<void(const std::string&)>& say);

std::string media_sweep_line(const MediaSweepStep& step);

} // namespace playback_bench
