// obs-demo: the module's main job on this machine. Starts the simulators (the
// hub with a synthetic camera, or with --direct a phone on a simulated USB
// cable and no hub, or with --wifi a phone announced by DNS-SD through a
// private avahi-daemon), starts libobs headless with a Brannovale Camera source
// showing that camera, prints the source's status line and live figures once
// a second, saves OBS's output picture as a PNG and stops everything it
// started.
#include "capture_index.hpp"
#include "figures.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/png.hpp"
#include "obs_harness/threads.hpp"
#include "obs_session.hpp"
#include "options.hpp"
#include "output.hpp"
#include "replay_demo.hpp"
#include "scenario.hpp"
#include "sim_common/temp_folder.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <obs.hpp>
#include <string>
#include <thread>

namespace obs_demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The threads that must end with the source, as Linux keeps their names (15
// characters): the camera worker, and a direct attempt.
constexpr const char* SOURCE_THREADS[] = {"brannovale-came", "brannovale-dire"};

std::atomic<bool> STOP{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void request_stop(int) {
    STOP.store(true);
}

std::size_t source_threads() {
    std::size_t count = 0;
    for (const char* name : SOURCE_THREADS) {
        count += obs_harness::count_threads_named(name);
    }
    return count;
}

std::string latency_text(const std::vector<double>& latency_ms) {
    auto figures = spread(latency_ms);
    if (!figures) {
        return "latency_ms -";
    }
    return format("latency_ms median=%.0f p95=%.0f", figures->median, figures->p95);
}

int run(const Options& options) {
    sim_common::TempFolder folder("obs-demo", "/tmp");
    if (!folder.made()) {
        complain(folder.failure());
        return 1;
    }
    const std::filesystem::path capture_log = folder.path() / "capture.csv";

    auto scenario = start_scenario(options, folder.path(), capture_log.string(), STOP);
    if (!scenario) {
        complain(scenario.error());
        return 1;
    }
    const std::uint32_t loop_pictures = scenario->loop_pictures != 0 ? scenario->loop_pictures : 60;
    const std::uint64_t loop_us = std::uint64_t{loop_pictures} * 1'000'000 / CAMERA_FPS;

    auto captures = CaptureIndex::open(capture_log, scenario->captured_camera);
    if (!captures) {
        complain(captures.error());
        return 1;
    }

    ObsRunning obs;
    if (auto failed = obs.start(options, folder.path() / "config")) {
        complain(*failed);
        return 1;
    }

    OBSDataAutoRelease settings = obs_data_create();
    for (const auto& [key, value] : scenario->settings) {
        obs_data_set_string(settings, key.c_str(), value.c_str());
    }
    obs_data_set_bool(settings, "sound", options.sound);
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", scenario->source_name.c_str(), settings);
    if (!source) {
        complain("OBS did not create a brannovale_camera source");
        return 1;
    }
    say("added a Brannovale Camera source for " + scenario->shows);

    OutputWatcher watcher(std::move(*captures), loop_us);
    auto started = Clock::now();
    auto previous = started;
    for (std::uint32_t second = 1; second <= options.seconds && !STOP.load(); ++second) {
        auto tick = started + std::chrono::seconds(second);
        while (Clock::now() < tick && !STOP.load()) {
            std::this_thread::sleep_for(std::min<Clock::duration>(50ms, tick - Clock::now()));
        }
        if (STOP.load()) {
            break;
        }
        Figures figures = watcher.take_interval();
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - previous).count();
        previous = now;
        std::string status = status_of(source);
        scenario->relay();
        say(format("t=%us status=%s shown=%llu fps=%.1f %s", second, status.c_str(),
                   static_cast<unsigned long long>(figures.shown),
                   elapsed > 0 ? figures.shown / elapsed : 0.0,
                   latency_text(figures.latency_ms).c_str()));
    }
    watcher.stop();
    if (STOP.load()) {
        say("interrupted; stopping");
    }
    if (auto failed = watcher.error()) {
        complain(*failed);
    }

    // The picture OBS shows now, the figures of the whole run.
    bool saved = false;
    std::string saving;
    if (auto picture = watcher.latest()) {
        if (auto failed = obs_harness::write_png(*picture, options.png)) {
            saving = "could not save " + options.png + ": " + *failed;
        } else {
            saved = true;
            saving = "saved " + options.png;
        }
    } else {
        saving = "OBS rendered no picture to save";
    }
    Figures totals = watcher.totals();
    std::string latency = "latency unknown";
    if (auto figures = spread(totals.latency_ms)) {
        latency = format("latency median %.0f ms, p95 %.0f ms, max %.0f ms", figures->median,
                         figures->p95, figures->max);
    }
    say(format("shown %llu pictures, %s; %s", static_cast<unsigned long long>(totals.shown),
               latency.c_str(), saving.c_str()));

    // Stop in order: the source (its threads must end), OBS (which stops the
    // module's direct service), then the simulators, so that none of them
    // goes away under the module.
    std::size_t threads = source_threads();
    obs_harness::Obs::remove_source(source);
    source = nullptr;
    bool threads_ended = wait_until(5s, [] { return source_threads() == 0; });
    scenario->relay();
    obs.stop();
    std::string simulators = scenario->stop();
    if (threads_ended) {
        say(format("stopped the source (its threads: %zu before, none left), OBS and %s", threads,
                   simulators.c_str()));
    } else {
        complain("the source's threads were still running 5 s after the source was removed");
    }
    return totals.shown > 0 && saved && threads_ended ? 0 : 1;
}

} // namespace
} // namespace obs_demo

int main(int argc, char** argv) {
    auto options = obs_demo::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fprintf(stderr, "obs-demo: %s\n%s", options.error().c_str(),
                     obs_demo::usage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(obs_demo::usage().c_str(), stdout);
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = obs_demo::request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    obs_demo::show_obs_log(options->verbose);
    return options->replay ? obs_demo::run_replay(*options, obs_demo::STOP)
                           : obs_demo::run(*options);
}
