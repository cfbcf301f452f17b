// One camera shown for a long while: its glass to glass latency interval by
// interval, and this process's resident memory and open descriptors at the
// start and the end, to show whether anything creeps.
#pragma once

#include "core.hpp"
#include "live.hpp"
#include "output_watch.hpp"
#include "simulator_process.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

// What the kernel says about this process's footprint.
struct Footprint {
    std::optional<std::uint64_t> rss_kb; // VmRSS of /proc/self/status
    std::optional<std::size_t> fds;      // entries of /proc/self/fd
};
Footprint footprint();

struct SoakInterval {
    double from_s = 0; // since the start of the soak
    double span_s = 0;
    std::optional<Summary> glass_ms;
    std::size_t new_pictures = 0;
    std::size_t skipped = 0;
    Footprint footprint; // at the end of the interval
    std::string load;    // at the end of the interval
};

struct SoakResult {
    double seconds = 0;    // asked for
    double interval_s = 0; // 60, or 10 for soaks shorter than three minutes
    double frame_interval_ms = 0;
    std::vector<SoakInterval> intervals;
    Footprint start;
    Footprint end;
    std::string load_before;
    std::string load_after;
    std::uint64_t obs_frames = 0;
    std::uint64_t obs_lagged = 0;

    // Last interval's median glass to glass minus the first's.
    std::optional<double> growth_ms() const;
    bool latency_held() const;     // growth under one OBS frame (a whole frame's step is not)
    bool latency_exceeded() const; // growth over one OBS frame, or none read
    bool descriptors_held() const;
    // What fails the run: more than a frame's growth, or descriptors left open.
    bool failed() const { return latency_exceeded() || !descriptors_held(); }
};

// Interval length for a soak of `seconds`.
double soak_interval_s(double seconds);

// The camera of `hub` (which must keep a capture log) in the program scene for
// `seconds` after `setup.warmup_s`; `progress` gets one line per interval.
Result<SoakResult> measure_soak(const LiveSetup& setup, SimulatorProcess& hub, OutputWatch& output,
                                double seconds,
                                const std::function<void(const std::string&)>& progress);

// One line per interval, for progress output and the report.
std::string soak_line(const SoakInterval& interval);

} // namespace playback_bench
