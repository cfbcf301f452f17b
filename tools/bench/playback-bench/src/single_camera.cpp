// One camera: the window (the source placed, its warm-up, the CPU marks), the
// side experiment's pinning, and the headline figures from the timing log,
// the CPU marks and OBS's output.
#include "single_camera.hpp"

#include "glass.hpp"
#include "live_core.hpp"
#include "logs.hpp"
#include "proc.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <obs.hpp>
#include <set>

namespace playback_bench {
namespace {

using media_gen::failure;
using namespace live;

constexpr std::string_view GRAPHICS_THREAD = "libobs: graph";
// The software renderer's threads.
constexpr std::string_view RENDERER_THREADS = "llvmpipe";
// After the worker and the bare decodes are put on one processor, before the
// window: their caches and turns settle there.
constexpr double PINNED_SETTLE_S = 1;

std::optional<double> median_of(const std::vector<TimingRow>& rows,
                                double (*difference)(const TimingRow&), bool shown_only) {
    std::vector<double> values;
    for (const TimingRow& row : rows) {
        if (!shown_only || row.shown_us) {
            values.push_back(ms(difference(row)));
        }
    }
    return median(std::move(values));
}

double signed_difference(std::uint64_t later, std::uint64_t earlier) {
    return static_cast<double>(later) - static_cast<double>(earlier);
}

// Two bare decodes of the recorded stream beside the worker, each on its own
// thread at the camera's rate, read at the window's two ends. On a shared
// virtual machine two identical decodes on two processors drift apart by a
// quarter within one window, as the host gives each processor more or less;
// put on the worker's processor, all three meet the same one. The worker is held
// against the first; the second is held against the first, which shows what
// drift is left.
class BesideDecodes {
  public:
    // Empty, or why they could not start.
    std::string start(const RecordedStream& recorded, std::uint32_t fps) {
        for (auto& decode : decodes_) {
            auto started = DecodeBeside::start(recorded, frame_interval_ns(fps));
            if (!started) {
                decodes_ = {};
                return started.error();
            }
            decode.runner = std::move(started).value();
        }
        return {};
    }

    // Puts both decoding threads on `processor`; false when the kernel refuses.
    bool pin(int processor) const {
        for (const auto& decode : decodes_) {
            const auto id = decode.runner ? decode.runner->thread_id() : std::nullopt;
            if (!id || !pin_thread(*id, processor)) {
                return false;
            }
        }
        return true;
    }

    void open_window() { read(&Decode::at_open, &Decode::cpu_at_open); }
    // Reads the window's end and stops the decodes.
    void close_window() {
        read(&Decode::at_close, &Decode::cpu_at_close);
        for (auto& decode : decodes_) {
            if (decode.runner) {
                decode.failed = decode.runner->failure_text();
            }
            decode.runner.reset();
        }
    }

    // The window's costs, or why there are none.
    std::string window(std::optional<DecodeCost>& first, std::optional<DecodeCost>& second) const {
        for (const auto& decode : decodes_) {
            if (decode.failed) {
                return *decode.failed;
            }
        }
        first = cost_between(decodes_[0].at_open, decodes_[0].at_close);
        second = cost_between(decodes_[1].at_open, decodes_[1].at_close);
        return {};
    }

    // Both threads' whole CPU time over the window.
    std::optional<std::uint64_t> window_cpu_ns() const {
        std::uint64_t sum = 0;
        for (const auto& decode : decodes_) {
            if (!decode.cpu_at_open || !decode.cpu_at_close) {
                return std::nullopt;
            }
            sum += *decode.cpu_at_close - *decode.cpu_at_open;
        }
        return sum;
    }

  private:
    struct Decode {
        std::unique_ptr<DecodeBeside> runner;
        DecodeCost at_open;
        DecodeCost at_close;
        std::optional<std::uint64_t> cpu_at_open;
        std::optional<std::uint64_t> cpu_at_close;
        std::optional<std::string> failed;
    };

    void read(DecodeCost Decode::*cost, std::optional<std::uint64_t> Decode::*cpu) {
        for (auto& decode : decodes_) {
            if (decode.runner) {
                decode.*cost = decode.runner->so_far();
                decode.*cpu = decode.runner->thread_cpu_ns();
            }
        }
    }

    std::array<Decode, 2> decodes_;
};

// What one window of one camera read: the CPU marks at its ends, OBS's
// output in it, and the bare decodes' CPU time beside it.
struct SingleWindow {
    CpuMark start;
    CpuMark end;
    std::vector<OutputFrame> frames;
    std::optional<std::uint64_t> beside_cpu_ns;
};

// The side experiment's pinning: the worker stays on the processor it is on
// already, so that it moves no further, and both bare decodes join it there.
Result<bool> pin_beside(pid_t worker, const BesideDecodes& beside) {
    auto processor = thread_processor(worker);
    if (!processor || !pin_thread(worker, *processor) || !beside.pin(*processor)) {
        return failure("the worker and the bare decodes could not be put on one processor");
    }
    sleep_seconds(PINNED_SETTLE_S);
    return true;
}

// The window itself: the source placed, its first picture and timing log
// waited for, the warm-up, then the marks at both ends (and the side
// experiment's decodes read over the same span).
Result<SingleWindow> run_single_window(const LiveSetup& setup, const SimulatorProcess& hub,
                                       OutputWatch& output, bool rendered,
                                       const RecordedStream* recorded,
                                       const std::set<std::filesystem::path>& before,
                                       SingleCamera& figures) {
    const std::string& camera = hub.camera().id;
    SingleWindow window;
    PlacedSource source(hub, "bench " + camera, rendered);
    if (!source.made()) {
        return failure("the camera source could not be made");
    }
    if (rendered && !output.wait_for_number(FIRST_PICTURE_TIMEOUT_MS)) {
        return failure("no picture of " + camera + " reached OBS's output");
    }
    if (!wait_for_logs(setup, {&hub}, {before})) {
        return failure(camera + " sent no stream");
    }
    // Started with the warm-up, so that their decoders are warm when the window opens.
    BesideDecodes beside;
    if (recorded != nullptr) {
        figures.beside_error = beside.start(*recorded, hub.camera().fps);
    }
    sleep_seconds(setup.warmup_s);
    auto workers = threads_named(WORKER_THREAD);
    if (workers.size() != 1) {
        return failure("expected one camera worker thread, found " +
                       std::to_string(workers.size()));
    }
    auto graphics = threads_named(GRAPHICS_THREAD);
    auto renderer = threads_named(RENDERER_THREADS);
    graphics.insert(graphics.end(), renderer.begin(), renderer.end());
    const bool side_experiment = recorded != nullptr && figures.beside_error.empty();
    if (side_experiment) {
        if (auto pinned = pin_beside(workers[0], beside); !pinned) {
            return failure(pinned.error());
        }
    }
    figures.load_before = load_average();
    if (rendered) {
        output.start();
    }
    beside.open_window();
    window.start = mark(workers, graphics);
    sleep_seconds(setup.window_s);
    window.end = mark(workers, graphics);
    beside.close_window();
    if (side_experiment) {
        figures.beside_error = beside.window(figures.beside, figures.beside_twin);
        window.beside_cpu_ns = beside.window_cpu_ns();
    }
    if (rendered) {
        window.frames = output.take();
    }
    figures.load_after = load_average();
    sleep_seconds(TAIL_S);
    return window;
}

// The headline latencies, from the source's timing log of the window.
void timing_figures(const std::vector<TimingRow>& rows, SingleCamera& figures) {
    figures.decoded = rows.size();
    figures.shown = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const TimingRow& r) { return r.shown_us; }));
    figures.capture_to_shown_ms = summarize_shown(rows, &TimingRow::capture_us);
    figures.receive_to_shown_ms = summarize_shown(rows, &TimingRow::recv_us);
    figures.decode_ms = median_of(
        rows, [](const TimingRow& r) { return signed_difference(r.decoded_us, r.recv_us); }, false);
    figures.hold_ms = median_of(
        rows, [](const TimingRow& r) { return signed_difference(r.due_us, r.decoded_us); }, false);
    figures.transport_ms = median_of(
        rows, [](const TimingRow& r) { return signed_difference(r.recv_us, r.capture_us); }, false);
    figures.late_ms = summarize_shown(rows, &TimingRow::due_us);
    figures.frame_time_ms = median_of(
        rows,
        [](const TimingRow& r) {
            return signed_difference(r.obs_frame_us.value_or(0), r.capture_us);
        },
        true);
    figures.output_lag_ms = median_of(
        rows,
        [](const TimingRow& r) {
            return signed_difference(*r.shown_us, r.obs_frame_us.value_or(0));
        },
        true);
}

// The headline CPU figures: the worker's per picture and share of a
// processor, the process's without the side experiment's decodes, OBS's frames.
void cpu_figures(const SingleWindow& window, std::uint64_t span_us, SingleCamera& figures) {
    const CpuMark& start = window.start;
    const CpuMark& end = window.end;
    if (start.workers && end.workers && figures.decoded > 0) {
        figures.worker_cpu_ms_per_picture = static_cast<double>(*end.workers - *start.workers) /
                                            1e6 / static_cast<double>(figures.decoded);
    }
    figures.worker_cpu_percent = percent(start.workers, end.workers, span_us);
    figures.process_cpu_percent = percent(start.process, end.process, span_us);
    if (window.beside_cpu_ns) {
        figures.process_cpu_percent -= percent(std::uint64_t{0}, window.beside_cpu_ns, span_us);
    }
    figures.obs_frames = end.obs_frames - start.obs_frames;
    figures.obs_lagged = end.obs_lagged - start.obs_lagged;
    figures.render_ms = static_cast<double>(obs_get_average_frame_time_ns()) / 1e6;
    if (start.graphics && end.graphics && figures.obs_frames > 0) {
        figures.graphics_cpu_ms_per_frame = static_cast<double>(*end.graphics - *start.graphics) /
                                            1e6 / static_cast<double>(figures.obs_frames);
    }
}

// The headline glass to glass figure: OBS's output read back against the
// simulator's capture times.
Result<bool> glass_figures(const LiveSetup& setup, const SimulatorProcess& hub,
                           const std::vector<OutputFrame>& frames, SingleCamera& figures) {
    const std::string& camera = hub.camera().id;
    if (setup.keep_folder) {
        keep_output(*setup.keep_folder / (camera + "-output.csv"), frames);
    }
    if (!hub.capture_log()) {
        return failure("the simulator keeps no capture log");
    }
    auto reading = read_output_of(frames, *hub.capture_log(), camera, setup.loop_pictures,
                                  obs_get_frame_interval_ns() / 1000);
    if (!reading) {
        return failure(reading.error());
    }
    figures.glass_ms = reading->glass_ms;
    figures.output_frames = reading->frames;
    figures.output_new = reading->new_pictures;
    figures.output_skipped = reading->skipped;
    figures.output_unread = reading->unread;
    figures.glass_unmatched = reading->unmatched;
    return true;
}

} // namespace

Result<SingleCamera> measure_single(const LiveSetup& setup, const SimulatorProcess& hub,
                                    OutputWatch& output, bool rendered,
                                    const RecordedStream* recorded) {
    const std::string& camera = hub.camera().id;
    const auto before = existing_logs(setup, camera);
    SingleCamera figures;
    figures.rendered = rendered;
    figures.frame_interval_ms = ms(static_cast<double>(obs_get_frame_interval_ns()) / 1000);
    auto window = run_single_window(setup, hub, output, rendered, recorded, before, figures);
    if (!window) {
        return failure(window.error());
    }
    if (!workers_gone()) {
        return failure("the camera worker did not end");
    }
    auto rows = window_rows(setup, camera, before, window->start.at_us, window->end.at_us);
    if (!rows) {
        return failure(rows.error());
    }
    const std::uint64_t span_us = window->end.at_us - window->start.at_us;
    figures.window_s = static_cast<double>(span_us) / 1e6;
    timing_figures(*rows, figures);
    cpu_figures(*window, span_us, figures);
    if (!rendered) {
        return figures;
    }
    if (auto read = glass_figures(setup, hub, window->frames, figures); !read) {
        return failure(read.error());
    }
    return figures;
}

} // namespace playback_bench
