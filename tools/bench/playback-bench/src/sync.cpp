/*
 * Measures how far sound runs from picture, using a stream with a flash and a tone burst each
 * second. One BurstWatch listens to the source and another to OBS's program mix, both noting burst
 * onsets on OBS's audio thread, while OutputWatch gathers the output frames. After the window,
 * flash_starts turns the frames into flash times and match_bursts pairs these with the onsets of
 * either watch. A watch counts sound blocks and quiet from its creation, but keeps onsets only
 * between start() and take().
 */
#include "sync.hpp"
#include "bench_common/number.hpp"

#include "proc.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <obs.h>
#include <thread>

namespace playback_bench {
namespace {

using media_gen::failure;

// The burst's tone is at a quarter of full scale; silence decodes to almost
// nothing, so a tenth of full scale separates them with room for the codec's
// noise.
constexpr float LOUD = 0.1f;
// A burst is 100 ms once a second: onsets need 300 ms of quiet before them.
constexpr double QUIET_S = 0.3;
// Used twice in measure_sync, once for the first picture and then afresh for the first sound.
constexpr std::uint32_t FIRST_SOUND_TIMEOUT_MS = 20'000;

using bench_common::number;

} // namespace

// A null source means the program mix. OBS is handed `this` and may call back from its audio
// thread as soon as it is registered, so the object must stay at one address until it is
// destroyed.
BurstWatch::BurstWatch(obs_source* source)
    : source_(source), rate_(audio_output_get_sample_rate(obs_get_audio())) {
    if (source_ != nullptr) {
        obs_source_add_audio_capture_callback(source_, &BurstWatch::on_audio, this);
    } else {
        // Float planes at OBS's own rate, as the mix is made.
        audio_output_connect(obs_get_audio(), 0, nullptr, &BurstWatch::on_mix, this);
    }
}

// OBS finds the callback by the same function and parameter it was registered with, so this must
// mirror the constructor, or OBS would go on calling into a destroyed object.
BurstWatch::~BurstWatch() {
    if (source_ != nullptr) {
        obs_source_remove_audio_capture_callback(source_, &BurstWatch::on_audio, this);
    } else {
        audio_output_disconnect(obs_get_audio(), 0, &BurstWatch::on_mix, this);
    }
}

// The quiet counted so far is left alone: a burst just after the start still has its 300 ms of
// quiet before it, and one already sounding is not taken for an onset.
void BurstWatch::start() {
    std::lock_guard guard(lock_);
    onsets_.clear();
    keeping_ = true;
}

// Stops keeping and empties the list under one lock, so no onset slips in between.
std::vector<std::uint64_t> BurstWatch::take() {
    std::lock_guard guard(lock_);
    keeping_ = false;
    return std::exchange(onsets_, {});
}

// Tells whether sound arrives at all, loud or not, even before start().
std::uint64_t BurstWatch::blocks() const {
    std::lock_guard guard(lock_);
    return blocks_;
}

void BurstWatch::on_audio(void* param, obs_source*, const audio_data* audio, bool) {
    static_cast<BurstWatch*>(param)->handle(*audio);
}

void BurstWatch::on_mix(void* param, std::size_t, audio_data* audio) {
    static_cast<BurstWatch*>(param)->handle(*audio);
}

// Runs on OBS's audio thread: the source's sound after OBS resampled it to
// float planes at its own rate, the first plane read.
void BurstWatch::handle(const audio_data& audio) {
    // Held for the whole block, as the measuring thread reads and resets the same state through
    // start(), take() and blocks().
    std::lock_guard guard(lock_);
    ++blocks_;
    const auto* samples = reinterpret_cast<const float*>(audio.data[0]);
    if (samples == nullptr || rate_ == 0) {
        return;
    }
    // Counted in samples: 14,400 at 48 kHz.
    const auto quiet_needed = static_cast<std::uint64_t>(QUIET_S * rate_);
    for (std::uint32_t i = 0; i < audio.frames; ++i) {
        // A tone's wave also passes through zero, so some samples within a burst count as quiet.
        // They are far fewer than quiet_needed and the next loud sample clears them, so one burst
        // gives one onset.
        if (std::fabs(samples[i]) < LOUD) {
            ++quiet_;
            continue;
        }
        if (quiet_ >= quiet_needed && keeping_) {
            // The block's timestamp is in nanoseconds and onsets are in microseconds. At 48 kHz,
            // sample 480 lies 10,000,000 ns into the block, so its onset is 10,000 µs after the
            // block's start. Multiplying before dividing keeps the precision, and 64 bits hold the
            // product for any 32-bit index.
            onsets_.push_back((audio.timestamp + std::uint64_t{i} * 1'000'000'000 / rate_) / 1000);
        }
        // Cleared by loud samples even when onsets aren't being kept, so the count is right
        // whenever keeping begins.
        quiet_ = 0;
    }
}

// Gives the time of the first frame of each flash whose beginning was seen. A flash already
// showing in the first frame is left out, as nothing tells when it began.
std::vector<std::uint64_t> flash_starts(const std::vector<OutputFrame>& frames,
                                        std::uint64_t interval_us) {
    std::vector<std::uint64_t> starts;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const OutputFrame& before = frames[k - 1];
        const OutputFrame& frame = frames[k];
        // At 16,666 µs a frame the limit is 24,999: the next frame passes despite rounding, while
        // a gap of two frames, about 33,333, does not. After a gap the flash may have begun in a
        // missing frame, so its start would be a guess.
        bool adjacent = frame.timestamp_us - before.timestamp_us < interval_us * 3 / 2;
        if (frame.flash && adjacent && !before.flash && !before.dark) {
            starts.push_back(frame.timestamp_us);
        }
    }
    return starts;
}

// Offsets are burst minus flash, so a positive one means the sound comes after the picture.
// Flashes without a burst in reach add no offset but are still counted in `flashes`, and two
// flashes may take the same burst.
Offsets match_bursts(const std::vector<std::uint64_t>& flashes,
                     const std::vector<std::uint64_t>& bursts) {
    // Half the one-second period: beyond it, the neighbouring second's burst would be the nearer
    // one.
    constexpr double FARTHEST_MS = 500;
    Offsets figures;
    figures.flashes = flashes.size();
    figures.bursts = bursts.size();
    std::vector<double> sizes;
    for (std::uint64_t flash : flashes) {
        std::optional<double> nearest;
        for (std::uint64_t burst : bursts) {
            // Converted before subtracting, as an unsigned difference would wrap for a burst ahead
            // of its flash. For a flash at 2,000,000 µs, a burst at 1,030,000 gives -970 ms and is
            // too far off; one at 2,040,000 gives 40 ms and is taken.
            double offset = (static_cast<double>(burst) - static_cast<double>(flash)) / 1000.0;
            if (std::fabs(offset) <= FARTHEST_MS &&
                (!nearest || std::fabs(offset) < std::fabs(*nearest))) {
                nearest = offset;
            }
        }
        if (nearest) {
            figures.offsets_ms.push_back(*nearest);
            // Sizes without sign go into the p95, so early and late sound count alike there, while
            // the median keeps the sign.
            sizes.push_back(std::fabs(*nearest));
        }
    }
    figures.median_ms = median(figures.offsets_ms);
    auto summary = summarize(std::move(sizes));
    if (summary) {
        figures.p95_abs_ms = summary->p95;
    }
    return figures;
}

// Both watches must exist before the waits, so that they have heard sound by the time keeping
// starts. The picture is awaited first, then the source's sound, then the warm-up passes.
Result<SyncFigures> measure_sync(obs_source* source, const std::string& way, OutputWatch& output,
                                 double warmup_s, double window_s) {
    SyncFigures figures;
    figures.way = way;
    figures.frame_interval_ms = static_cast<double>(obs_get_frame_interval_ns()) / 1e6;
    BurstWatch bursts(source);
    BurstWatch program(nullptr);
    if (!output.wait_for_number(FIRST_SOUND_TIMEOUT_MS)) {
        return failure("no picture reached OBS's output");
    }
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FIRST_SOUND_TIMEOUT_MS);
    while (bursts.blocks() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (bursts.blocks() == 0) {
        return failure("the source gave OBS no sound");
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup_s));
    figures.load_before = load_average();
    const std::uint64_t frames_before = obs_get_total_frames();
    const std::uint64_t lagged_before = obs_get_lagged_frames();
    const auto began = std::chrono::steady_clock::now();
    output.start();
    bursts.start();
    program.start();
    std::this_thread::sleep_for(std::chrono::duration<double>(window_s));
    // Frames stop here while both watches go on keeping onsets through the pause below.
    auto frames = output.take();
    // Sound runs ahead of or behind the pictures by less than a second: the
    // bursts of the window's last flashes are in by then.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto onsets = bursts.take();
    auto program_onsets = program.take();
    // Includes the extra second for late sound, as the OBS frame counts do: a window of 30 s reads
    // as about 31.
    figures.window_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    figures.load_after = load_average();
    figures.obs_frames = obs_get_total_frames() - frames_before;
    figures.obs_lagged = obs_get_lagged_frames() - lagged_before;
    auto flashes = flash_starts(frames, obs_get_frame_interval_ns() / 1000);
    figures.program = match_bursts(flashes, program_onsets);
    figures.source = match_bursts(flashes, onsets);
    // Without a match in the program sound there is no result to give. The source's own sound may
    // have none, and sync_line then says so.
    if (figures.program.offsets_ms.empty()) {
        return failure(std::to_string(flashes.size()) + " flashes and " +
                       std::to_string(program_onsets.size()) +
                       " bursts in OBS's program sound, none within 500 ms of another");
    }
    return figures;
}

namespace {

// A figure that is missing prints as n/a; the counts in brackets show how many flashes stand
// behind the median.
std::string offsets_text(const Offsets& offsets) {
    return "median " + (offsets.median_ms ? number(*offsets.median_ms) + " ms" : "n/a") +
           ", p95 of its size " +
           (offsets.p95_abs_ms ? number(*offsets.p95_abs_ms) + " ms" : "n/a") + " (" +
           std::to_string(offsets.offsets_ms.size()) + " of " + std::to_string(offsets.flashes) +
           " flashes matched, " + std::to_string(offsets.bursts) + " bursts heard)";
}

} // namespace

std::string sync_line(const SyncFigures& figures) {
    std::string text = figures.way + ": program sound − picture " + offsets_text(figures.program);
    // The verdict compares the size of the median, early or late, with one frame, and exactly one
    // frame still counts as within. Without a median no verdict is written.
    if (figures.program.median_ms) {
        text += std::fabs(*figures.program.median_ms) <= figures.frame_interval_ms
                    ? ", within one OBS frame"
                    : ", more than one OBS frame (" + number(figures.frame_interval_ms) + " ms)";
    }
    text += "; the source's own sound − picture ";
    text += figures.source.offsets_ms.empty()
                ? std::to_string(figures.source.bursts) +
                      " bursts heard, none within 500 ms of a flash (its timestamps are not on "
                      "OBS's clock)"
                : offsets_text(figures.source);
    text += "; OBS lagged " + std::to_string(figures.obs_lagged) + " of " +
            std::to_string(figures.obs_frames) + " frames; load " + figures.load_before + " → " +
            figures.load_after;
    return text;
}

} // namespace playback_bench
