// OBS's media sources over SRT, more until they no longer play.
#include "runs.hpp"

#include "media_sweep.hpp"

#include <chrono>

namespace playback_bench {

// Adds one entry to the report per codec, in the order of the options, whether its sweep ran or
// was skipped.
void media_sweep(const Options& options, const std::filesystem::path& scratch, Report& report) {
    constexpr auto START_TIMEOUT = std::chrono::seconds(180);
    // Set before the plug-in is loaded, so it is true even when no sweep can run.
    report.media_sweep_asked = true;
    const std::string why = load_media_source(options);
    const std::uint32_t latency = options.sync_srt_latency_ms;
    for (const std::string& codec : options.codecs) {
        const std::string label = codec == "h264" ? "H.264" : "HEVC";
        if (!why.empty()) {
            MediaSweep skipped;
            skipped.label = label;
            skipped.error = "not run: " + why;
            report.media_sweeps.push_back(std::move(skipped));
            continue;
        }
        report.media_sweeps.push_back(sweep_media_sources(
            label, options.max_media, latency, options.sweep_warmup_s, options.sweep_window_s,
            [&](std::size_t k) {
                // The id replaces the one from camera_spec and also names the capture log: codec
                // "hevc" with k = 3 gives "media-hevc-3" and "media-hevc-3-capture.csv".
                CameraSpec camera = camera_spec(options, codec, k);
                camera.id = "media-" + codec + "-" + std::to_string(k);
                // Port 0 lets each sender take a free port. The sender gets the same latency as
                // the sweep.
                return SimulatorProcess::start(options.srt_sender, camera, options.loop_seconds,
                                               scratch / (camera.id + "-capture.csv"),
                                               START_TIMEOUT, 0,
                                               {"--latency-ms", std::to_string(latency)});
            },
            say));
    }
}

} // namespace playback_bench
