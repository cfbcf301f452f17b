// Two figures of the camera source's properties view, in real libobs:
//   rebuild requests ("update_properties" signals) in 20 s while hub-sim ends
//   every watch after 0.3 s, so that the source's status flaps;
//   the time of one view build against a hub that accepts and never answers.
// Usage: view-bench [MODULE [HUB_SIM]]
#include "camera_protocol/socket.hpp"
#include "obs_harness/harness.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Atomic because libobs calls a signal handler on the thread that raises the signal, while
// flapping reads the count from its own.
std::atomic<int> rebuilds{0};

void on_rebuild(void*, calldata_t*) {
    rebuilds.fetch_add(1);
}

OBSSourceAutoRelease camera(const std::string& hub, const char* name) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.c_str());
    obs_data_set_string(settings, "meet", "m1");
    obs_data_set_string(settings, "camera", "cam1");
    return obs_harness::Obs::add_source("brannovale_camera", name, settings);
}

// Takes hub-sim's port from the first line it prints, then counts signals for 20 s. Returns -1
// when no line comes.
int flapping(const std::string& hub_sim) {
    const std::string command = hub_sim + " --port 0 --camera id=cam1,size=160x90,fps=30"
                                          " --end-watch-after-seconds 0.3 --stop-after-seconds 26";
    FILE* out = popen(command.c_str(), "r");
    char line[256] = {};
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) {
        std::fprintf(stderr, "view-bench: hub-sim did not start\n");
        return -1;
    }
    std::string text = line;
    // The line has to end in a colon and the port: the text after the last colon, "40123" and a
    // newline, becomes "40123" once the line end is cut.
    std::string port = text.substr(text.rfind(':') + 1);
    port.erase(port.find_last_not_of("\r\n") + 1);
    OBSSourceAutoRelease source = camera("http://127.0.0.1:" + port, "flapping");
    // Declared after the source, so it is disconnected first on return, while the source reference
    // is still held.
    OBSSignal signal(obs_source_get_signal_handler(source), "update_properties", on_rebuild,
                     nullptr);
    // An open view: built once, as the window would.
    obs_properties_destroy(obs_source_properties(source));
    // Drops the signals raised by creating the source and building the first view, so only the 20
    // s window is counted.
    rebuilds.store(0);
    std::this_thread::sleep_for(20s);
    const int counted = rebuilds.load();
    obs_harness::Obs::remove_source(source);
    // Waits until hub-sim exits, which its own 26 s limit brings about; that limit leaves about 6
    // s beyond the window for starting up.
    pclose(out);
    return counted;
}

void slow_hub() {
    auto listener = camera_protocol::Listener::tcp_loopback().value();
    std::atomic<bool> stop{false};
    std::thread holder([&] {
        // Keeps each accepted connection open without answering. Letting a socket go would close
        // it, and the client would see an end in place of silence.
        std::vector<camera_protocol::Socket> held;
        while (!stop.load()) {
            // The limit on accept brings the loop back to look at stop, without which the join
            // below could wait forever.
            if (auto accepted = listener.accept(camera_protocol::Duration(50'000))) {
                held.push_back(std::move(accepted).value());
            }
        }
    });
    OBSSourceAutoRelease source =
        camera("http://127.0.0.1:" + std::to_string(listener.port()), "slow");
    for (int build = 0; build < 3; ++build) {
        const auto start = Clock::now();
        // The time covers building the view and destroying it.
        obs_properties_destroy(obs_source_properties(source));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("view build %d against a silent hub: %.1f ms\n", build + 1, ms);
        std::this_thread::sleep_for(300ms);
    }
    // The source goes while the hub is still silent. The thread must then be joined before the
    // return, because it uses listener and stop by reference.
    obs_harness::Obs::remove_source(source);
    stop.store(true);
    holder.join();
}

} // namespace

// Runs both measurements in one OBS session, one after the other. Each removes its own source, so
// the second starts without the first one's and the shutdown comes after both.
int main(int argc, char** argv) {
    const std::string module = argc > 1 ? argv[1] : BRANNOVALE_MODULE_PATH;
    const std::string hub_sim = argc > 2 ? argv[2] : HUB_SIM_PATH;
    obs_harness::Options options;
    options.config_root = std::filesystem::temp_directory_path() / "view-bench-config";
    if (auto failed = obs_harness::Obs::start(options)) {
        std::fprintf(stderr, "view-bench: %s\n", failed->c_str());
        return 1;
    }
    if (auto failed = obs_harness::Obs::load_module(module)) {
        std::fprintf(stderr, "view-bench: %s\n", failed->c_str());
        return 1;
    }
    slow_hub();
    std::printf("rebuild requests in 20 s against a flapping hub-sim: %d\n", flapping(hub_sim));
    obs_harness::Obs::shutdown();
    return 0;
}
