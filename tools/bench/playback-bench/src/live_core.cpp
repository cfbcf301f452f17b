/*
 * Places a camera source in OBS, waits for its logs and its worker threads, and reduces what was
 * logged and used during a window to figures. A caller notes the existing logs first, then places
 * the source and waits for new logs; the noted set is what tells this run's files from older ones.
 * Marks taken at the two ends of the window supply the CPU readings for percent. The logs on disk
 * and the worker threads' name are the links to the camera source's own work.
 */
#include "live_core.hpp"

#include "obs_harness/harness.hpp"
#include "proc.hpp"

#include <thread>

namespace playback_bench::live {

using media_gen::failure;

namespace {

constexpr auto WORKERS_GONE_TIMEOUT = std::chrono::seconds(5);

} // namespace

double ms(double us) {
    return us / 1000.0;
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
}

PlacedSource::PlacedSource(const SimulatorProcess& hub, const std::string& name, bool in_program) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "camera", hub.camera().id.c_str());
    // wait_for_logs and window_rows work from these log files, so the source has to be asked to
    // write them.
    obs_data_set_bool(settings, "timing_log", true);
    if (in_program) {
        source_ = obs_harness::Obs::add_source("brannovale_camera", name.c_str(), settings);
    } else {
        // A source created directly belongs to no scene, so OBS ticks it without rendering it. In
        // both cases a failed creation leaves source_ null, which made() reports.
        source_ = obs_source_create("brannovale_camera", name.c_str(), settings, nullptr);
    }
}

PlacedSource::~PlacedSource() {
    if (source_) {
        // The body runs before the members are destroyed, so the source is removed first and
        // source_ drops its reference afterwards.
        obs_harness::Obs::remove_source(source_);
    }
}

bool workers_gone() {
    auto deadline = std::chrono::steady_clock::now() + WORKERS_GONE_TIMEOUT;
    while (std::chrono::steady_clock::now() < deadline) {
        // Workers are found by thread name, not by source, so one still running for another camera
        // also keeps this waiting.
        if (threads_named(WORKER_THREAD).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look, since a worker may have ended during the final sleep before the deadline.
    return threads_named(WORKER_THREAD).empty();
}

std::set<std::filesystem::path> existing_logs(const LiveSetup& setup, const std::string& camera) {
    auto found = timing_logs(setup.log_folder, camera);
    return {found.begin(), found.end()};
}

// Waits until a new timing log exists for every camera.
bool wait_for_logs(const LiveSetup& setup, const std::vector<const SimulatorProcess*>& hubs,
                   const std::vector<std::set<std::filesystem::path>>& before) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(FIRST_PICTURE_TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (std::size_t k = 0; k < hubs.size() && all; ++k) {
            // Compares counts, not names, so older logs must stay in place during the wait. The
            // entries of `before` must follow the order of `hubs`, with one for each hub.
            all = existing_logs(setup, hubs[k]->camera().id).size() > before[k].size();
        }
        if (all) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The rows of the logs that appeared since `before`, for pictures received in
// [from_us, to_us).
Result<std::vector<TimingRow>> window_rows(const LiveSetup& setup, const std::string& camera,
                                           const std::set<std::filesystem::path>& before,
                                           std::uint64_t from_us, std::uint64_t to_us) {
    std::vector<TimingRow> rows;
    bool any = false;
    for (const auto& path : timing_logs(setup.log_folder, camera)) {
        if (before.count(path) != 0) {
            continue;
        }
        any = true;
        auto read = read_timing_log(path);
        if (!read) {
            return failure(read.error());
        }
        for (const TimingRow& row : *read) {
            // The end is exclusive, so a picture received exactly on the border of two adjoining
            // windows is counted in one of them.
            if (row.recv_us >= from_us && row.recv_us < to_us) {
                rows.push_back(row);
            }
        }
    }
    // No new log at all is an error; a new log without rows inside the window gives an empty list
    // instead.
    if (!any) {
        return failure("no timing log was written for " + camera);
    }
    return rows;
}

std::optional<Summary> summarize_shown(const std::vector<TimingRow>& rows,
                                       std::uint64_t TimingRow::*from) {
    std::vector<double> values;
    for (const TimingRow& row : rows) {
        if (row.shown_us) {
            // Converted to double before subtracting, because unsigned values would wrap when a
            // picture is shown before the `from` time. Shown at 1000 us against 3000 us gives -2
            // ms.
            values.push_back(
                ms(static_cast<double>(*row.shown_us) - static_cast<double>(row.*from)));
        }
    }
    return summarize(std::move(values));
}

CpuMark mark(const std::vector<pid_t>& workers, const std::vector<pid_t>& graphics) {
    CpuMark now;
    now.workers = threads_cpu_ns(workers);
    now.process = process_cpu_ns();
    if (!graphics.empty()) {
        now.graphics = threads_cpu_ns(graphics);
    }
    now.obs_frames = obs_get_total_frames();
    now.obs_lagged = obs_get_lagged_frames();
    now.at_us = monotonic_us();
    return now;
}

double percent(std::optional<std::uint64_t> from_ns, std::optional<std::uint64_t> to_ns,
               std::uint64_t span_us) {
    // A missing reading gives 0, which looks the same as an idle thread in the result.
    if (!from_ns || !to_ns || span_us == 0) {
        return 0;
    }
    // The span is turned from microseconds into nanoseconds to match the CPU times. 2.5 s of CPU
    // over a 10 s window gives 25; several busy threads together can exceed 100.
    return 100.0 * static_cast<double>(*to_ns - *from_ns) / (static_cast<double>(span_us) * 1000);
}

} // namespace playback_bench::live
