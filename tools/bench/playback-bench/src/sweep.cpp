// Several cameras at once: each source's pictures decoded and shown over one
// window, and the workers' and the process's CPU together.
#include "sweep.hpp"

#include "live_core.hpp"
#include "logs.hpp"
#include "proc.hpp"

#include <algorithm>
#include <memory>
#include <set>

namespace playback_bench {

using media_gen::failure;

std::size_t SweepStep::decoded() const {
    std::size_t sum = 0;
    for (const auto& source : sources) {
        sum += source.decoded;
    }
    return sum;
}

std::size_t SweepStep::not_shown() const {
    std::size_t sum = 0;
    for (const auto& source : sources) {
        sum += source.not_shown;
    }
    return sum;
}

// The highest share of decoded pictures not shown by a single source: 3 of 600 is 0.5 %. A source
// that decoded nothing counts as 100 %, so a dead camera can't look perfect. Without sources the
// result is 0, which is why the verdicts below test for that themselves.
double SweepStep::worst_drop_percent() const {
    double worst = 0;
    for (const auto& source : sources) {
        double share = source.decoded > 0 ? 100.0 * static_cast<double>(source.not_shown) /
                                                static_cast<double>(source.decoded)
                                          : 100.0;
        worst = std::max(worst, share);
    }
    return worst;
}

// Starts from the first source's rate, as starting from 0 would make the minimum 0 whatever the
// rates.
double SweepStep::slowest_rate() const {
    double slowest = sources.empty() ? 0 : sources.front().decoded_per_s;
    for (const auto& source : sources) {
        slowest = std::min(slowest, source.decoded_per_s);
    }
    return slowest;
}

// keep_up is a fraction: at 30 fps and 0.9, the slowest source must reach 27 pictures a second.
// This catches a source that showed all it decoded but decoded too little.
bool SweepStep::clean(double fps, double keep_up) const {
    return !sources.empty() && not_shown() == 0 && slowest_rate() >= fps * keep_up;
}

// Judged on the worst source, not on the sum, so one bad camera isn't hidden by good ones. Exactly
// 1 %, such as 6 of 600, does not pass.
bool SweepStep::under_one_percent(double fps, double keep_up) const {
    return !sources.empty() && worst_drop_percent() < 1.0 && slowest_rate() >= fps * keep_up;
}

// Creates the sources, marks CPU at both ends of the window, removes the sources and then counts
// pictures from the timing logs. Results keep the order of `hubs`.
Result<SweepStep> measure_sweep(const LiveSetup& setup,
                                const std::vector<const SimulatorProcess*>& hubs,
                                OutputWatch& output) {
    using namespace live;
    SweepStep step;
    step.cameras = hubs.size();
    // Logs already there before a source is made, one set per hub in the same order, so that
    // before[k] goes with hubs[k] when the rows are read at the end.
    std::vector<std::set<std::filesystem::path>> before;
    for (const SimulatorProcess* hub : hubs) {
        before.push_back(existing_logs(setup, hub->camera().id));
    }
    CpuMark start;
    CpuMark end;
    {
        // The inner scope bounds the sources' lives: an early return destroys those made so far,
        // and past it none is left.
        std::vector<std::unique_ptr<PlacedSource>> sources;
        for (const SimulatorProcess* hub : hubs) {
            sources.push_back(std::make_unique<PlacedSource>(*hub, "sweep " + hub->camera().id,
                                                             setup.in_program));
            if (!sources.back()->made()) {
                return failure("the camera source could not be made");
            }
        }
        // Sources outside the program scene don't reach the output, so there is no picture to wait
        // for.
        if (setup.in_program && !output.wait_for_number(FIRST_PICTURE_TIMEOUT_MS)) {
            return failure("no camera picture reached OBS's output");
        }
        // Every source has its stream configuration once its timing log exists.
        if (!wait_for_logs(setup, hubs, before)) {
            return failure("not every source received its stream");
        }
        sleep_seconds(setup.warmup_s);
        auto workers = threads_named(WORKER_THREAD);
        // With a worker too many or too few, the CPU sum would not stand for these cameras, so the
        // step fails.
        if (workers.size() != hubs.size()) {
            return failure("expected " + std::to_string(hubs.size()) +
                           " camera worker threads, found " + std::to_string(workers.size()));
        }
        step.load_before = load_average();
        // Both marks use the same list of threads, so their difference belongs to the same
        // workers.
        start = mark(workers, {});
        sleep_seconds(setup.window_s);
        end = mark(workers, {});
        step.load_after = load_average();
        // Comes after the end mark, so pictures received late in the window get time to be shown
        // without this wait adding to the CPU figures.
        sleep_seconds(TAIL_S);
        // Sources go in reverse order of creation, the last shown first.
        while (!sources.empty()) {
            sources.pop_back();
        }
    }
    if (!workers_gone()) {
        return failure("the camera workers did not end");
    }
    // The span between the marks, not the window asked for, is the base for percentages and rates,
    // so a sleep that overruns doesn't distort them.
    const std::uint64_t span_us = end.at_us - start.at_us;
    step.window_s = static_cast<double>(span_us) / 1e6;
    step.workers_cpu_percent = percent(start.workers, end.workers, span_us);
    step.process_cpu_percent = percent(start.process, end.process, span_us);
    step.obs_frames = end.obs_frames - start.obs_frames;
    step.obs_lagged = end.obs_lagged - start.obs_lagged;
    for (std::size_t k = 0; k < hubs.size(); ++k) {
        const std::string& camera = hubs[k]->camera().id;
        auto rows = window_rows(setup, camera, before[k], start.at_us, end.at_us);
        if (!rows) {
            return failure(rows.error());
        }
        SourceCount count;
        count.camera = camera;
        count.decoded = rows->size();
        // A row without a shown time is a picture decoded but not shown, so shown and not_shown
        // add up to decoded.
        for (const TimingRow& row : *rows) {
            (row.shown_us ? count.shown : count.not_shown) += 1;
        }
        count.decoded_per_s = static_cast<double>(count.decoded) / step.window_s;
        count.capture_to_shown_ms = summarize_shown(*rows, &TimingRow::capture_us);
        step.sources.push_back(std::move(count));
    }
    return step;
}

} // namespace playback_bench
