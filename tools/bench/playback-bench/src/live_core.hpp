// The shared core of the live measurements (single_camera.cpp, sweep.cpp):
// a camera source placed for a window, the waits around it, the window's
// rows of the timing logs and the CPU marks at its two ends.
#pragma once

#include "live.hpp"
#include "logs.hpp"
#include "simulator_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <obs.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace playback_bench::live {

// The camera worker's thread name as the kernel keeps it (15 characters).
constexpr std::string_view WORKER_THREAD = "brannovale-came";
constexpr std::uint32_t FIRST_PICTURE_TIMEOUT_MS = 20'000;
// Playing on after the window, so that every picture received in it has been
// shown or dropped before the source goes (at most 4 + 13 pictures wait).
constexpr double TAIL_S = 0.7;

double ms(double us);

void sleep_seconds(double seconds);

// A camera source, in the program scene (rendered, on air) or not in any
// scene (ticked by OBS but never rendered); removed and released when this
// object goes away.
class PlacedSource {
  public:
    PlacedSource(const SimulatorProcess& hub, const std::string& name, bool in_program);
    ~PlacedSource();
    PlacedSource(const PlacedSource&) = delete;
    PlacedSource& operator=(const PlacedSource&) = delete;

    bool made() const { return source_ != nullptr; }

  private:
    OBSSourceAutoRelease source_;
};

// Waits until every camera worker has ended, so that their timing logs are
// flushed and closed.
bool workers_gone();

std::set<std::filesystem::path> existing_logs(const LiveSetup& setup, const std::string& camera);

// Waits until a new timing log exists for every camera.
bool wait_for_logs(const LiveSetup& setup, const std::vector<const SimulatorProcess*>& hubs,
                   const std::vector<std::set<std::filesystem::path>>& before);

// The rows of the logs that appeared since `before`, for pictures received in
// [from_us, to_us).
Result<std::vector<TimingRow>> window_rows(const LiveSetup& setup, const std::string& camera,
                                           const std::set<std::filesystem::path>& before,
                                           std::uint64_t from_us, std::uint64_t to_us);

// Over the rows shown, shown minus the row's field `from`, in milliseconds.
std::optional<Summary> summarize_shown(const std::vector<TimingRow>& rows,
                                       std::uint64_t TimingRow::*from);

struct CpuMark {
    std::optional<std::uint64_t> workers;
    std::optional<std::uint64_t> process;
    std::optional<std::uint64_t> graphics;
    std::uint64_t obs_frames = 0;
    std::uint64_t obs_lagged = 0;
    std::uint64_t at_us = 0;
};

// The CPU times, OBS's frame counts and the clock now; the graphics threads'
// CPU only when some are given.
CpuMark mark(const std::vector<pid_t>& workers, const std::vector<pid_t>& graphics);

// The CPU time between two readings as a share of one processor over `span_us`.
double percent(std::optional<std::uint64_t> from_ns, std::optional<std::uint64_t> to_ns,
               std::uint64_t span_us);

} // namespace playback_bench::live
