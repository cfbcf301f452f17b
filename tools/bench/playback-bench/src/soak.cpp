/*
 * Watches one camera source in OBS's program scene for a set time, cut into intervals that are
 * each read and reported as they end. measure_soak puts the source in the scene, waits for a first
 * picture and the warm-up, then takes the output frames interval by interval and matches them
 * against the simulator's capture log. The verdict methods on SoakResult work from what it
 * gathered: latency from the first and last intervals, descriptors from the footprints taken
 * before and after the loop.
 */
#include "soak.hpp"
#include "bench_common/number.hpp"

#include "glass.hpp"
#include "obs_harness/harness.hpp"
#include "proc.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <obs.hpp>
#include <thread>

namespace playback_bench {
namespace {

using media_gen::failure;

constexpr std::uint32_t FIRST_PICTURE_TIMEOUT_MS = 20'000;

using bench_common::number;

// The kernel's figure is in KiB, so 204800 prints as "RSS 200.0 MiB"; a figure that could not be
// read prints as n/a rather than as zero.
std::string footprint_text(const Footprint& print) {
    return "RSS " +
           (print.rss_kb ? number(static_cast<double>(*print.rss_kb) / 1024, 1) + " MiB"
                         : std::string("n/a")) +
           ", " + (print.fds ? std::to_string(*print.fds) : std::string("n/a")) + " fds";
}

// The camera source in the program scene, removed when this object goes.
class ShownCamera {
  public:
    // The constructor may leave no source behind, so callers check made() before going on. The
    // destructor takes the source out of OBS before the member releases its reference, on early
    // returns from measure_soak too.
    explicit ShownCamera(const SimulatorProcess& hub) {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", hub.hub().c_str());
        obs_data_set_string(settings, "camera", hub.camera().id.c_str());
        source_ = obs_harness::Obs::add_source("brannovale_camera",
                                               ("soak " + hub.camera().id).c_str(), settings);
    }
    ~ShownCamera() {
        if (source_) {
            obs_harness::Obs::remove_source(source_);
        }
    }
    // Two copies would both remove the same source, so copying is ruled out.
    ShownCamera(const ShownCamera&) = delete;
    ShownCamera& operator=(const ShownCamera&) = delete;
    bool made() const { return source_ != nullptr; }

  private:
    OBSSourceAutoRelease source_;
};

} // namespace

Footprint footprint() {
    Footprint print;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::uint64_t kb = 0;
            // The offset of 6 skips "VmRSS:", and the conversion skips the blanks after it. If no
            // number follows, rss_kb stays empty.
            if (std::sscanf(line.c_str() + 6, "%lu", &kb) == 1) {
                print.rss_kb = kb;
            }
            break;
        }
    }
    std::error_code error;
    std::size_t count = 0;
    // The error_code forms don't throw: a failure to open the directory or to step through it ends
    // the loop, and fds is then left empty rather than set to a partial count.
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
         !error && entry != end; entry.increment(error)) {
        ++count;
    }
    if (!error) {
        // Less the descriptor the listing itself held open.
        print.fds = count > 0 ? count - 1 : 0;
    }
    return print;
}

// A soak of 170 s gives 17 intervals of 10 s. One of 200 s gives three of 60 s and a last one of
// 20 s, as the final interval is cut at the end.
double soak_interval_s(double seconds) {
    return seconds < 180 ? 10 : 60;
}

// Empty when there are fewer than two intervals, or when the first or last had no latency reading.
// Intervals in between don't affect the result.
std::optional<double> SoakResult::growth_ms() const {
    if (intervals.size() < 2 || !intervals.front().glass_ms || !intervals.back().glass_ms) {
        return std::nullopt;
    }
    return intervals.back().glass_ms->median - intervals.front().glass_ms->median;
}

namespace {

// Glass to glass moves in steps of OBS frames, and a step of a whole frame
// reads a hair either side of one, as frame times are rounded to the
// microsecond: growth within this of one frame is one frame.
constexpr double ROUNDING_MS = 1;

} // namespace

bool SoakResult::latency_held() const {
    auto growth = growth_ms();
    return growth && *growth + ROUNDING_MS < frame_interval_ms;
}

// No growth figure counts as exceeded, so a soak too short for two intervals fails instead of
// passing unmeasured.
bool SoakResult::latency_exceeded() const {
    auto growth = growth_ms();
    return !growth || *growth > frame_interval_ms + ROUNDING_MS;
}

// Needs both readings; a missing one counts as not held. Ending with fewer descriptors than at the
// start is fine.
bool SoakResult::descriptors_held() const {
    return start.fds && end.fds && *end.fds <= *start.fds;
}

std::string soak_line(const SoakInterval& interval) {
    std::string text = number(interval.from_s, 0) + "–" +
                       number(interval.from_s + interval.span_s, 0) + " s: glass to glass ";
    text += interval.glass_ms ? "median " + number(interval.glass_ms->median) + " ms, p95 " +
                                    number(interval.glass_ms->p95) + " ms (" +
                                    std::to_string(interval.glass_ms->count) + " pictures)"
                              : std::string("n/a");
    text += ", " + std::to_string(interval.skipped) + " passed over, " +
            footprint_text(interval.footprint) + ", load " + interval.load;
    return text;
}

Result<SoakResult> measure_soak(const LiveSetup& setup, SimulatorProcess& hub, OutputWatch& output,
                                double seconds,
                                const std::function<void(const std::string&)>& progress) {
    // Checked before anything is shown, as the loop below dereferences the capture log without
    // asking again.
    if (!hub.capture_log()) {
        return failure("the simulator keeps no capture log");
    }
    SoakResult soak;
    soak.seconds = seconds;
    soak.interval_s = soak_interval_s(seconds);
    soak.frame_interval_ms = static_cast<double>(obs_get_frame_interval_ns()) / 1e6;
    const std::string& camera = hub.camera().id;
    // Whole microseconds: a frame interval of 16,666,666 ns becomes 16,666.
    const auto interval_us = obs_get_frame_interval_ns() / 1000;
    ShownCamera source(hub);
    if (!source.made()) {
        return failure("the camera source could not be made");
    }
    if (!output.wait_for_number(FIRST_PICTURE_TIMEOUT_MS)) {
        return failure("no picture of " + camera + " reached OBS's output");
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(setup.warmup_s));
    soak.load_before = load_average();
    // Taken after the warm-up, so memory and descriptors claimed while the source starts are part
    // of the baseline and don't count as creep.
    soak.start = footprint();
    const std::uint64_t frames_before = obs_get_total_frames();
    const std::uint64_t lagged_before = obs_get_lagged_frames();
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    auto from = began;
    output.start();
    while (from < end) {
        auto until =
            std::min(end, from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(soak.interval_s)));
        // Sleeping until an absolute time keeps the work at the end of an interval from pushing
        // later intervals back; the next sleep is simply shorter.
        std::this_thread::sleep_until(until);
        auto frames = output.take();
        // Started again at once, before the logs are read and the line is reported, so frames that
        // arrive during that work belong to the next interval.
        output.start();
        SoakInterval interval;
        interval.from_s = std::chrono::duration<double>(from - began).count();
        interval.span_s = std::chrono::duration<double>(until - from).count();
        interval.load = load_average();
        interval.footprint = footprint();
        hub.drain();
        auto reading =
            read_output_of(frames, *hub.capture_log(), camera, setup.loop_pictures, interval_us);
        // One unreadable interval fails the whole soak, and the intervals gathered so far are
        // dropped.
        if (!reading) {
            return failure(reading.error());
        }
        interval.glass_ms = reading->glass_ms;
        interval.new_pictures = reading->new_pictures;
        interval.skipped = reading->skipped;
        soak.intervals.push_back(interval);
        progress("soak " + soak_line(soak.intervals.back()));
        from = until;
    }
    output.take();
    // Read while the source is still in the scene, as it was for the starting footprint, so the
    // two compare like with like.
    soak.end = footprint();
    soak.load_after = load_average();
    // OBS's counters run on from before the soak, so the differences are kept.
    soak.obs_frames = obs_get_total_frames() - frames_before;
    soak.obs_lagged = obs_get_lagged_frames() - lagged_before;
    return soak;
}

} // namespace playback_bench
