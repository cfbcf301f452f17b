// Several camera sources at once, each on its own hub simulator: how many
// pictures each decoded and showed, and the workers' CPU together.
#pragma once

#include "live.hpp"
#include "output_watch.hpp"
#include "simulator_process.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

struct SourceCount {
    std::string camera;
    std::size_t decoded = 0;
    std::size_t shown = 0;
    std::size_t not_shown = 0;
    double decoded_per_s = 0;
    std::optional<Summary> capture_to_shown_ms;
};

// N sources at once, each on its own simulator.
struct SweepStep {
    std::size_t cameras = 0;
    std::vector<SourceCount> sources;
    double workers_cpu_percent = 0; // all workers together, of one processor
    double process_cpu_percent = 0;
    std::uint64_t obs_frames = 0;
    std::uint64_t obs_lagged = 0;
    std::string load_before;
    std::string load_after;
    double window_s = 0;

    std::size_t decoded() const;
    std::size_t not_shown() const;
    double worst_drop_percent() const;
    double slowest_rate() const;
    // No source dropped a picture / under 1 %, and every source decoded at
    // least `keep_up` of the stream's rate.
    bool clean(double fps, double keep_up) const;
    bool under_one_percent(double fps, double keep_up) const;
};

Result<SweepStep> measure_sweep(const LiveSetup& setup,
                                const std::vector<const SimulatorProcess*>& hubs,
                                OutputWatch& output);

} // namespace playback_bench
