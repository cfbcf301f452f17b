// Measurements of live playback inside libobs: camera sources of the loaded
// module watch hub simulators, and their timing logs, OBS's output and the
// worker threads' CPU times are read back.
#pragma once

#include "bare_decode.hpp"
#include "core.hpp"
#include "output_watch.hpp"
#include "simulator_process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

struct LiveSetup {
    std::filesystem::path log_folder; // the module's configuration folder
    double warmup_s = 2;
    double window_s = 10;
    std::uint32_t loop_pictures = 60; // length of the simulator's loop
    // Where to write what OBS's output showed, when set.
    std::optional<std::filesystem::path> keep_folder;
    // Several cameras: whether their sources are in the program scene
    // (rendered) or only exist (ticked, never rendered).
    bool in_program = false;
};

// What one camera source showed over the measuring window.
struct SingleCamera {
    bool rendered = false; // in the program scene, or ticked only
    // From the timing log, pictures received in the window.
    std::size_t decoded = 0;
    std::size_t shown = 0;
    std::optional<Summary> capture_to_shown_ms;
    std::optional<Summary> receive_to_shown_ms;
    std::optional<double> decode_ms;     // median decoded - recv
    std::optional<double> hold_ms;       // median due - decoded
    std::optional<double> transport_ms;  // median recv - capture
    std::optional<Summary> late_ms;      // shown - due
    std::optional<double> output_lag_ms; // median shown - obs_frame
    std::optional<double> frame_time_ms; // median obs_frame - capture
    // From OBS's output.
    std::optional<Summary> glass_ms; // first output frame of each picture - capture
    std::size_t output_frames = 0;
    std::size_t output_new = 0;      // frames that showed a new picture
    std::size_t output_skipped = 0;  // loop numbers never shown between two shown ones
    std::size_t output_unread = 0;   // frames without a readable number
    std::size_t glass_unmatched = 0; // new pictures without a capture row
    // CPU over the window.
    std::optional<double> worker_cpu_ms_per_picture;
    double worker_cpu_percent = 0;                   // of one processor
    double process_cpu_percent = 0;                  // of one processor
    std::optional<double> graphics_cpu_ms_per_frame; // graphics and renderer threads
    // The recorded stream decoded at the camera's rate on two threads beside
    // the worker, all three on one processor, over the same window (when a
    // recording was given).
    std::optional<DecodeCost> beside;
    std::optional<DecodeCost> beside_twin;
    std::string beside_error;
    double render_ms = 0; // OBS's average time to render a frame
    std::uint64_t obs_frames = 0;
    std::uint64_t obs_lagged = 0;
    double frame_interval_ms = 0;
    std::string load_before;
    std::string load_after;
    double window_s = 0;
};

// One source on `hub`: in the program scene (rendered, and its output read
// back for glass to glass) or in no scene (ticked by OBS, never rendered).
// With `recorded`, that stream is decoded twice beside the worker in the same
// window, the worker and both decodes on the processor the worker was on (the
// whole process's CPU figure leaves those decodes out).
Result<SingleCamera> measure_single(const LiveSetup& setup, const SimulatorProcess& hub,
                                    OutputWatch& output, bool rendered,
                                    const RecordedStream* recorded = nullptr);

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
