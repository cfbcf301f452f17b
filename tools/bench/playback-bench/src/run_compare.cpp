// The module beside OBS's media source, from the options.
#include "runs.hpp"

#include <chrono>

namespace playback_bench {

// Fills one CompareSetup and hands it to compare_ways, which does the measuring. The comparison
// uses one H.264 camera, "h264-1".
Comparison compare(const Options& options, const std::filesystem::path& scratch,
                   const LiveSetup& one, std::optional<Multiplexer>& multiplexer,
                   const std::string& no_cable, OutputWatch& output) {
    CompareSetup setup;
    setup.camera = camera_spec(options, "h264", 1);
    setup.loop_seconds = options.loop_seconds;
    setup.loop_pictures = one.loop_pictures;
    setup.warmup_s = options.warmup_s;
    setup.window_s = options.window_s;
    setup.search_window_s = options.search_window_s;
    setup.scratch = scratch;
    setup.keep = options.keep;
    setup.hub_sim = options.hub_sim;
    setup.phone_sim = options.phone_sim;
    setup.srt_sender = options.srt_sender;
    // A borrowed pointer: the caller's optional keeps ownership and must hold its value until
    // compare_ways returns. Null means there is no multiplexer.
    setup.multiplexer = multiplexer ? &*multiplexer : nullptr;
    setup.no_cable = no_cable;
    setup.srt_tries = options.srt_latencies;
    setup.no_media_source = load_media_source(options);
    // An empty string means the plug-in loaded. A reason is stored and said, but the comparison
    // still runs.
    if (!setup.no_media_source.empty()) {
        say("compare: no media source rows: " + setup.no_media_source);
    }
    return compare_ways(setup, output, say);
}

} // namespace playback_bench
