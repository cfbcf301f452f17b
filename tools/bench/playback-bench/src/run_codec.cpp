// One codec: one camera in three windows, the bare decode of its recorded
// stream, then more cameras until they no longer play.
#include "runs.hpp"

#include "bare_decode.hpp"
#include "proc.hpp"
#include "single_camera.hpp"
#include "sweep.hpp"

#include <chrono>

namespace playback_bench {

void run_codec(const Options& options, const std::filesystem::path& scratch, const LiveSetup& one,
               const LiveSetup& many, OutputWatch& output, CodecResult& result, double keep_up) {
    constexpr auto HUB_START_TIMEOUT = std::chrono::seconds(180);
    constexpr std::uint32_t RECORD_TIMEOUT_MS = 15'000;
    constexpr std::uint64_t LEAST_BARE_PICTURES = 180;
    constexpr double STOP_DROP_PERCENT = 5;

    const std::string& codec = result.camera.codec;
    std::vector<std::unique_ptr<SimulatorProcess>> hubs;
    say(result.label + ": starting the simulator (pre-encoding its loop)");
    auto first = SimulatorProcess::start(options.hub_sim, result.camera, options.loop_seconds,
                                         scratch / (codec + "-capture.csv"), HUB_START_TIMEOUT);
    if (!first) {
        result.single_errors.push_back(first.error());
        result.bare_error = first.error();
        result.sweep_error = first.error();
        return;
    }
    hubs.push_back(std::make_unique<SimulatorProcess>(std::move(first).value()));

    // Recorded first, while nothing else watches the simulator.
    std::optional<RecordedStream> recorded;
    auto record =
        record_stream(hubs[0]->hub(), result.camera.id, one.loop_pictures, RECORD_TIMEOUT_MS);
    if (record) {
        recorded.emplace(std::move(record).value());
    } else {
        result.bare_error = record.error();
    }
    hubs[0]->drain();

    // Not rendered, in the program, then not rendered again with the worker's
    // processor shared with two bare decodes of the recorded stream, for its CPU.
    struct Window {
        bool rendered;
        bool beside;
        const char* name;
    };
    for (const Window& window :
         {Window{false, false, "not rendered"}, Window{true, false, "in the program"},
          Window{false, true, "not rendered, beside two bare decodes"}}) {
        if (window.beside && !recorded) {
            break;
        }
        say(result.label + ": one camera " + window.name + ", " +
            std::to_string(static_cast<int>(one.window_s)) + " s window");
        auto single = measure_single(one, *hubs[0], output, window.rendered,
                                     window.beside ? &*recorded : nullptr);
        if (single) {
            result.singles.emplace_back(std::move(single).value());
        } else {
            result.singles.emplace_back(std::nullopt);
            result.single_errors.push_back(single.error());
            say(result.label + ": " + single.error());
        }
        hubs[0]->drain();
    }

    if (recorded) {
        // Fed at the camera's rate, as the worker is: between pictures other
        // threads take the processor and its caches, which a loop back to back
        // never lets them do.
        const std::uint64_t interval_ns = frame_interval_ns(result.camera.fps);
        say(result.label + ": bare decode of " + std::to_string(recorded->access_units.size()) +
            " recorded pictures at the camera's rate, then back to back");
        result.bare_load_before = load_average();
        auto paced = bare_decode(*recorded, LEAST_BARE_PICTURES, interval_ns);
        if (paced) {
            result.bare = *paced;
        } else {
            result.bare_error = paced.error();
        }
        auto back_to_back = bare_decode(*recorded, LEAST_BARE_PICTURES);
        if (back_to_back) {
            result.bare_back_to_back = *back_to_back;
        } else {
            result.bare_error = back_to_back.error();
        }
        result.bare_load_after = load_average();
    }

    if (!options.sweep) {
        result.sweep_error = "not run (--no-sweep)";
        return;
    }
    for (std::size_t n = 1; n <= result.sweep_limit; ++n) {
        while (hubs.size() < n) {
            say(result.label + ": starting simulator " + std::to_string(hubs.size() + 1));
            auto more = SimulatorProcess::start(
                options.hub_sim, camera_spec(options, codec, hubs.size() + 1), options.loop_seconds,
                std::nullopt, HUB_START_TIMEOUT);
            if (!more) {
                result.sweep_error = more.error();
                return;
            }
            hubs.push_back(std::make_unique<SimulatorProcess>(std::move(more).value()));
        }
        std::vector<const SimulatorProcess*> playing;
        for (std::size_t k = 0; k < n; ++k) {
            hubs[k]->drain();
            playing.push_back(hubs[k].get());
        }
        auto step = measure_sweep(many, playing, output);
        if (!step) {
            result.sweep_error = std::to_string(n) + " cameras: " + step.error();
            say(result.label + ": " + result.sweep_error);
            return;
        }
        result.sweep.push_back(std::move(step).value());
        say(sweep_line(result, result.sweep.back(), keep_up));
        // More cameras only add load: stop once they clearly do not play.
        const SweepStep& last = result.sweep.back();
        if (last.slowest_rate() < result.camera.fps * keep_up ||
            last.worst_drop_percent() >= STOP_DROP_PERCENT) {
            result.sweep_stopped_early = n < result.sweep_limit;
            return;
        }
    }
}

} // namespace playback_bench
