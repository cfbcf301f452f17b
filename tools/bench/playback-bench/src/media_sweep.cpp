/*
 * Adds media sources one at a time and counts how many distinct pictures each presents, until a
 * step loses too many. sweep_media_sources starts a sender, hands all senders so far to
 * measure_step, and keeps the step before judging it. The senders live across steps, while the
 * sources are made anew in each step and go when measure_step returns. Within a step the order
 * matters: every source must show a picture, then the warm-up passes, then the counters are read
 * and the polling starts.
 */
#include "media_sweep.hpp"
#include "bench_common/number.hpp"

#include "compare.hpp"
#include "proc.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <obs.hpp>
#include <thread>

namespace playback_bench {
namespace {

using media_gen::failure;

// Kept well below the time between pictures, since two changes between polls would count as one.
constexpr auto POLL = std::chrono::milliseconds(4);
constexpr std::uint32_t FIRST_PICTURE_TIMEOUT_MS = 20'000;
constexpr double STOP_MISSING_PERCENT = 5;

using bench_common::number;

// A media source that is active (as if shown) but in no scene; released and
// deactivated when this goes.
class ActiveSource {
  public:
    explicit ActiveSource(OBSSourceAutoRelease source) : source_(std::move(source)) {
        // A null source is accepted and left alone, so the activation and the deactivation stay
        // paired.
        if (source_) {
            obs_source_inc_active(source_);
        }
    }
    ~ActiveSource() {
        // Runs before source_ is destroyed, so the source is deactivated while its reference is
        // still held.
        if (source_) {
            obs_source_dec_active(source_);
        }
    }
    ActiveSource(const ActiveSource&) = delete;
    ActiveSource& operator=(const ActiveSource&) = delete;
    obs_source_t* get() const { return source_; }

  private:
    OBSSourceAutoRelease source_;
};

// The timestamp of the picture the source presents now, if any.
std::optional<std::uint64_t> current_picture(obs_source_t* source) {
    obs_source_frame* frame = obs_source_get_frame(source);
    if (frame == nullptr) {
        return std::nullopt;
    }
    // Read before the release, as the frame must not be touched once it is given back.
    std::uint64_t timestamp = frame->timestamp;
    obs_source_release_frame(source, frame);
    return timestamp;
}

Result<MediaSweepStep> measure_step(const std::vector<std::unique_ptr<SimulatorProcess>>& senders,
                                    std::uint32_t latency_ms, double warmup_s, double window_s) {
    MediaSweepStep step;
    step.sources = senders.size();
    // Held by pointer because an ActiveSource can be neither copied nor moved. Every return,
    // failures included, deactivates and releases the sources made so far.
    std::vector<std::unique_ptr<ActiveSource>> sources;
    for (std::size_t k = 0; k < senders.size(); ++k) {
        auto made = make_media_source("sweep media source " + std::to_string(k + 1),
                                      senders[k]->port(), latency_ms, false);
        if (!made) {
            return failure(made.error());
        }
        sources.push_back(std::make_unique<ActiveSource>(std::move(made).value()));
    }
    // Every source presents a picture before the warm-up starts.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FIRST_PICTURE_TIMEOUT_MS);
    // One deadline covers all sources together: time spent waiting for the first is gone for the
    // second.
    for (const auto& source : sources) {
        while (!current_picture(source->get())) {
            if (std::chrono::steady_clock::now() > deadline) {
                return failure("a media source presented no picture");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup_s));
    // The "before" readings come after the warm-up, so start-up work is not charged to the window.
    step.load_before = load_average();
    const auto cpu_before = process_cpu_ns();
    const std::uint64_t frames_before = obs_get_total_frames();
    const std::uint64_t lagged_before = obs_get_lagged_frames();
    std::vector<std::optional<std::uint64_t>> last(sources.size());
    step.presented.assign(sources.size(), 0);
    for (std::size_t k = 0; k < sources.size(); ++k) {
        // The picture already showing is the baseline and is not counted; only a change from it
        // is.
        last[k] = current_picture(sources[k]->get());
    }
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(window_s));
    // OBS changes a source's picture at most once a frame (33 ms): polling
    // every few milliseconds sees every picture.
    while (std::chrono::steady_clock::now() < end) {
        for (std::size_t k = 0; k < sources.size(); ++k) {
            auto now = current_picture(sources[k]->get());
            // An empty poll leaves last[k] alone, so a picture that vanishes and returns with the
            // same timestamp is not counted twice.
            if (now && now != last[k]) {
                ++step.presented[k];
                last[k] = now;
            }
        }
        std::this_thread::sleep_for(POLL);
    }
    // The last round of polls and its sleep run past `end`, so the rates below use the time that
    // really passed, not the time asked for.
    const auto span = std::chrono::steady_clock::now() - began;
    step.window_s = std::chrono::duration<double>(span).count();
    const auto cpu_after = process_cpu_ns();
    // Without both readings the percentage stays 0. One processor is 100: 3 s of processor time in
    // a 6 s window gives 50, and several busy threads can exceed 100.
    if (cpu_before && cpu_after) {
        step.process_cpu_percent =
            100.0 * static_cast<double>(*cpu_after - *cpu_before) / (step.window_s * 1e9);
    }
    step.obs_frames = obs_get_total_frames() - frames_before;
    step.obs_lagged = obs_get_lagged_frames() - lagged_before;
    step.load_after = load_average();
    return step;
}

} // namespace

std::size_t MediaSweepStep::worst_missing() const {
    // The fraction is cut off: 6.02 s at 30 fps expects 180 pictures.
    const auto expected = static_cast<std::size_t>(window_s * fps);
    std::size_t worst = 0;
    for (std::size_t count : presented) {
        // With 180 expected, 179 presented counts as none missing and 170 as 9. The test comes
        // first because the unsigned subtraction would wrap for a source that presented more than
        // expected.
        std::size_t missing = count + 1 >= expected ? 0 : expected - 1 - count;
        worst = std::max(worst, missing);
    }
    return worst;
}

double MediaSweepStep::worst_missing_percent() const {
    const double expected = window_s * fps;
    // 9 missing of 180 is 5 %. A step with no window reports 100 %, so it can't pass for a good
    // one.
    return expected > 0 ? 100.0 * static_cast<double>(worst_missing()) / expected : 100.0;
}

MediaSweep
sweep_media_sources(const std::string& label, std::size_t limit, std::uint32_t latency_ms,
                    double warmup_s, double window_s,
                    const std::function<Result<SimulatorProcess>(std::size_t)>& start_sender,
                    const std::function<void(const std::string&)>& say) {
    MediaSweep sweep;
    sweep.label = label;
    sweep.limit = limit;
    sweep.latency_ms = latency_ms;
    std::vector<std::unique_ptr<SimulatorProcess>> senders;
    // Step n measures n sources, reusing the senders of the steps before. A limit of 0 gives no
    // steps and no error.
    for (std::size_t n = 1; n <= limit; ++n) {
        say(label + " media sources: starting srt-sender " + std::to_string(n));
        auto sender = start_sender(n);
        if (!sender) {
            sweep.error = sender.error();
            return sweep;
        }
        senders.push_back(std::make_unique<SimulatorProcess>(std::move(sender).value()));
        auto step = measure_step(senders, latency_ms, warmup_s, window_s);
        // Done before the step's result is looked at, so a failed step drains its senders too.
        for (auto& each : senders) {
            each->drain();
        }
        if (!step) {
            sweep.error = std::to_string(n) + " media sources: " + step.error();
            say(sweep.error);
            return sweep;
        }
        sweep.steps.push_back(std::move(step).value());
        say(label + " " + media_sweep_line(sweep.steps.back()));
        // The step that reaches the limit is already stored, so it is the last in the results. The
        // error stays empty, as this is a normal end.
        if (sweep.steps.back().worst_missing_percent() >= STOP_MISSING_PERCENT) {
            return sweep;
        }
    }
    return sweep;
}

std::string media_sweep_line(const MediaSweepStep& step) {
    std::string presented;
    for (std::size_t count : step.presented) {
        // The separator goes before each count but the first, as in "180 179 175".
        presented += (presented.empty() ? "" : " ") + std::to_string(count);
    }
    return "media sources x" + std::to_string(step.sources) + ": pictures presented " + presented +
           " of about " + number(step.window_s * step.fps, 0) + ", worst missing " +
           std::to_string(step.worst_missing()) + " (" + number(step.worst_missing_percent()) +
           " %), process " + number(step.process_cpu_percent) + " % of a processor, OBS lagged " +
           std::to_string(step.obs_lagged) + " of " + std::to_string(step.obs_frames) + ", load " +
           step.load_after + ": " + (step.clean() ? "none dropped" : "pictures dropped");
}

} // namespace playback_bench
