// The figures of one run, as markdown tables.
#pragma once

#include "bare_decode.hpp"
#include "compare.hpp"
#include "media_sweep.hpp"
#include "simulator_process.hpp"
#include "single_camera.hpp"
#include "soak.hpp"
#include "sweep.hpp"
#include "sync.hpp"

#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

struct CodecResult {
    std::string label; // "H.264", "HEVC"
    CameraSpec camera;
    // One camera not rendered, then rendered.
    std::vector<std::optional<SingleCamera>> singles;
    std::vector<std::string> single_errors;
    std::optional<DecodeCost> bare;              // at the camera's rate
    std::optional<DecodeCost> bare_back_to_back; // the codec at its fastest
    std::string bare_load_before;                // load averages around both bare decodes
    std::string bare_load_after;
    std::string bare_error;
    std::vector<SweepStep> sweep;
    std::string sweep_error;
    std::size_t sweep_limit = 0;
    bool sweep_stopped_early = false;
};

struct Report {
    std::string date;
    std::string machine;
    std::string decoding; // how pictures are decoded here
    std::string canvas;   // "320x180 at 30 fps"
    double warmup_s = 0;
    double window_s = 0;
    double sweep_warmup_s = 0;
    double sweep_window_s = 0;
    bool sweep_rendered = false;
    double keep_up = 0.97; // share of the stream's rate a source must decode
    std::string load_start;
    std::string load_end;
    double run_s = 0;
    std::vector<CodecResult> codecs;
    std::optional<Comparison> comparison;
    std::string comparison_skipped; // why there is none
    std::optional<SoakResult> soak;
    std::string soak_error; // when the soak was asked for and could not run
    bool soak_asked = false;
    bool only_soak = false; // neither the codecs nor the comparison were run
    bool sync_asked = false;
    bool media_sweep_asked = false;
    std::vector<MediaSweep> media_sweeps; // one per codec
    std::vector<SyncFigures> sync;
    std::vector<std::string> sync_errors;
    std::vector<std::string> notes; // plug-in errors and the like
};

std::string render(const Report& report);

// One line per sweep step, for progress output.
std::string sweep_line(const CodecResult& codec, const SweepStep& step, double keep_up);

} // namespace playback_bench
