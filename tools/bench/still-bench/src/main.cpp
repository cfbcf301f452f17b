// still-bench [--size WxH] [--seconds S] [--hidden]: the CPU the whole
// process spends over S seconds (10) while a replay source holds one picture
// of WxH (1920x1080) on screen, waiting for a Play that hub-sim never sends,
// against the same window before the source was added. --hidden hides the
// source's scene item, so that OBS does not draw it and what is left is the
// source's own work.
#include "bench_common/cpu_time.hpp"
#include "bench_common/run_facts.hpp"
#include "obs_harness/child_process.hpp"
#include "obs_harness/harness.hpp"
#include "sim_common/temp_folder.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <obs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench_common::say;

struct Options {
    std::string size = "1920x1080";
    int seconds = 10;
    bool hidden = false; // the source's scene item hidden: OBS does not draw it
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--hidden") {
            options.hidden = true;
            --i;
        } else if (i + 1 >= argc) {
            return false;
        } else if (name == "--size") {
            options.size = argv[i + 1];
        } else if (name == "--seconds") {
            options.seconds = std::stoi(argv[i + 1]);
        } else {
            return false;
        }
    }
    return options.seconds > 0;
}

struct Spent {
    double cpu_seconds = 0;
    double wall_seconds = 0;
    double processors() const { return cpu_seconds / wall_seconds; }
};

// The CPU time the whole process spends while this thread sleeps `seconds`.
std::optional<Spent> cpu_over(int seconds) {
    const auto cpu_before = bench_common::process_cpu_ns();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto cpu_after = bench_common::process_cpu_ns();
    const auto wall_after = std::chrono::steady_clock::now();
    if (!cpu_before || !cpu_after) {
        return std::nullopt;
    }
    return Spent{static_cast<double>(*cpu_after - *cpu_before) / 1e9,
                 std::chrono::duration<double>(wall_after - wall_before).count()};
}

std::string describe(const Spent& spent) {
    return std::to_string(spent.cpu_seconds) + " CPU seconds over " +
           std::to_string(spent.wall_seconds) + " s (" + std::to_string(spent.processors()) +
           " processors)";
}

// Whether hub-sim's replay log says the viewer answered Ready.
bool ready(const std::string& log_path) {
    std::ifstream log(log_path);
    std::string line;
    while (std::getline(log, line)) {
        if (line.find(",ready,") != std::string::npos) {
            return true;
        }
    }
    return false;
}

int run(const Options& options) {
    sim_common::TempFolder folder("still-bench", "/tmp");
    if (!folder.made()) {
        std::fprintf(stderr, "still-bench: %s\n", folder.failure().c_str());
        return 1;
    }
    const std::string log_path = folder.file("replay.csv");
    auto hub = obs_harness::ChildProcess::start(
        HUB_SIM_PATH, {"--port", "0", "--camera",
                       "id=cam1,name=Still,codec=h264,size=" + options.size + ",fps=30,keyint=30",
                       "--loop-seconds", "1", "--clip", "camera=cam1,from=0,to=5,play=0",
                       "--replay-log", log_path});
    auto port = hub ? obs_harness::listening_port(*hub, 120s) : std::nullopt;
    if (!port) {
        std::fprintf(stderr, "still-bench: hub-sim did not start\n");
        return 1;
    }
    obs_harness::Options obs_options;
    obs_options.width = 1920;
    obs_options.height = 1080;
    obs_options.fps = 30;
    obs_options.config_root = folder.path() / "config";
    if (auto failed = obs_harness::Obs::start(obs_options)) {
        std::fprintf(stderr, "still-bench: %s\n", failed->c_str());
        return 1;
    }
    if (auto failed = obs_harness::Obs::load_module(BRANNOVALE_MODULE_PATH)) {
        std::fprintf(stderr, "still-bench: %s\n", failed->c_str());
        return 1;
    }
    // OBS rendering its canvas with nothing on it, for comparison.
    const auto idle = cpu_over(options.seconds);
    int result = 1;
    {
        OBSDataAutoRelease settings = obs_data_create();
        const std::string address = "http://127.0.0.1:" + std::to_string(*port);
        obs_data_set_string(settings, "hub", address.c_str());
        obs_data_set_string(settings, "meet", "bench");
        obs_data_set_string(settings, "platform", "A");
        OBSSourceAutoRelease source =
            obs_harness::Obs::add_source("brannovale_replay", "Held still", settings);
        if (options.hidden) {
            obs_sceneitem_set_visible(
                obs_scene_find_source(obs_harness::Obs::scene(), "Held still"), false);
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!ready(log_path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        if (!ready(log_path)) {
            std::fprintf(stderr, "still-bench: the clip's first picture was never ready\n");
        } else {
            std::this_thread::sleep_for(1s); // past the clip's decoding
            const auto held = cpu_over(options.seconds);
            if (idle && held) {
                say("1920x1080 canvas at 30 fps, nothing on it: " + describe(*idle));
                say(std::string("holding a still of ") + options.size +
                    (options.hidden ? " (hidden)" : "") + ": " + describe(*held));
                say("the still's own cost: " +
                    std::to_string(held->processors() - idle->processors()) + " processors");
                result = 0;
            }
        }
        obs_harness::Obs::remove_source(source);
    }
    obs_harness::Obs::shutdown();
    hub->stop();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: still-bench [--size WxH] [--seconds S] [--hidden]\n");
        return 2;
    }
    say("machine: " + bench_common::machine_description());
    return run(options);
}
