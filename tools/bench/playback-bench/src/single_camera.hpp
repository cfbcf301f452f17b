// One camera source on one hub simulator: its latencies from the timing log,
// the worker's CPU, glass to glass from OBS's output and, beside it, the
// recorded stream's bare decodes.
#pragma once

#include "bare_decode.hpp"
#include "live.hpp"
#include "output_watch.hpp"
#include "simulator_process.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace playback_bench {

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

} // namespace playback_bench
