// filter-bench: what the send filter costs and how quickly it sends, in
// headless libobs. First the module's video encoder encodes the test
// source's 1080p pictures alone (the reference); then OBS shows a 1920x1080
// 30 fps test source, first without and then with a "Send to Brannovale"
// filter sending it to hub-sim. The filter's CPU per picture is the process's
// CPU with the filter minus without, over the pictures hub-sim received; the
// latency runs from each picture's OBS frame time (its capture time on the
// wire) to hub-sim's having all of its bytes, on 127.0.0.1.
#include "bench_common/run_facts.hpp"
#include "bench_common/summary.hpp"
#include "encode_alone.hpp"
#include "ingest_rows.hpp"
#include "obs_harness/child_process.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/test_camera.hpp"
#include "options.hpp"
#include "sim_common/temp_folder.hpp"
#include "thread_cpu.hpp"

#include "camera_protocol/clock.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <obs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <util/base.h>
#include <vector>

namespace filter_bench {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t BITRATE = 10'000'000; // what the filter starts at
// Goes both to hub-sim's command line and into the filter's settings, so the two agree on the id.
constexpr const char* HUB_ID = "bench-hub";

// What OBS said about its renderer ("... OpenGL on adapter Mesa llvmpipe ...").
std::string RENDERER;

// Takes the renderer's name from the first line that has the adapter text, at most 80 characters
// of it, and passes on only warnings and errors: libobs gives graver messages lower levels.
void quiet_log(int level, const char* format, va_list args, void*) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    const std::string line = text;
    const std::string adapter = "OpenGL on adapter ";
    if (const auto at = line.find(adapter); at != std::string::npos && RENDERER.empty()) {
        RENDERER = line.substr(at + adapter.size(), 80);
    }
    if (level <= LOG_WARNING) {
        std::fprintf(stderr, "obs: %s\n", text);
    }
}

// Called on the capture log before and after a window, where the difference is the pictures made
// in between; a file that does not exist yet counts as 0.
std::size_t lines_of(const std::string& path) {
    std::ifstream file(path);
    std::size_t count = 0;
    std::string line;
    while (std::getline(file, line)) {
        ++count;
    }
    return count;
}

// CPU and the test source's pictures over a window of OBS running.
struct Window {
    double seconds = 0;
    std::uint64_t cpu_us = 0;
    std::size_t made = 0; // pictures the test source made
    // Both ends are compared with hub-sim's received_us, so they have to be on the same clock as
    // its log.
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
    // run looks up "rendering", "encoding" and "sending" with at(), which throws on a missing
    // name, so these keys must be present even where a group used no CPU.
    std::map<std::string, std::uint64_t> groups; // CPU by thread group
};

// Waits, reading what hub-sim says so that its pipe never fills.
void wait_for(std::chrono::milliseconds time, obs_harness::ChildProcess& hub) {
    const auto until = std::chrono::steady_clock::now() + time;
    // The end is tested only between reads, so a wait can run somewhat over the time asked for.
    while (std::chrono::steady_clock::now() < until) {
        (void)hub.read_line(50ms);
    }
}

// Takes the counters before, waits, and takes them again. The CPU readings lie just outside the
// two time stamps, and the length comes from those stamps, not from the seconds asked for, because
// the wait can run over.
Window measure(std::uint32_t seconds, const std::string& capture_log,
               obs_harness::ChildProcess& hub) {
    Window window;
    const std::size_t made_before = lines_of(capture_log);
    const std::uint64_t cpu_before = process_cpu_us();
    const auto groups_before = cpu_by_group();
    window.start_us = camera_protocol::now_us();
    wait_for(std::chrono::seconds(seconds), hub);
    window.end_us = camera_protocol::now_us();
    window.cpu_us = process_cpu_us() - cpu_before;
    window.groups = cpu_between(groups_before, cpu_by_group());
    window.made = lines_of(capture_log) - made_before;
    window.seconds = static_cast<double>(window.end_us - window.start_us) / 1e6;
    return window;
}

// The encoder is measured first, while neither hub-sim nor OBS is running, since its figure is the
// CPU of the whole process. Then come hub-sim, OBS, a window without the filter and one with it.
// Returns 1 when a step fails or no picture arrived.
int run(const Options& options) {
    // Declared first and so destroyed last, after the hub-sim handle whose log lies in this
    // folder.
    const sim_common::TempFolder scratch("filter-bench", "/tmp");
    if (!scratch.made()) {
        std::fprintf(stderr, "filter-bench: no temporary folder\n");
        return 1;
    }
    const std::filesystem::path& folder = scratch.path();
    const std::string ingest_log = (folder / "ingest.csv").string();
    const std::string capture_log = (folder / "capture.csv").string();
    // Read before the encoding starts, so that the benchmark's own work does not raise the figure.
    const std::string load = bench_common::load_average();

    std::printf("encoding %u pictures of 1920x1080 alone...\n", options.fps * options.seconds);
    // Without the flush the line could stay in the buffer through the long step that follows.
    std::fflush(stdout);
    const EncodeAlone alone = encode_alone(options.fps * options.seconds, options.fps, BITRATE);
    // Covers an encoder that did not start and one that failed on its first picture; the text then
    // holds the reason. Past this check the per-picture average is a real measurement.
    if (alone.pictures == 0) {
        std::fprintf(stderr, "filter-bench: the encoder %s\n", alone.encoder.c_str());
        return 1;
    }

    // Port 0 leaves the choice of a free port to the system, so listening_port has to find out
    // which one it became.
    auto hub = obs_harness::ChildProcess::start(
        HUB_SIM_PATH, {"--port", "0", "--hub-id", HUB_ID, "--ingest-log", ingest_log}, true);
    // A hub-sim that did not start gives no port either, so the one check below covers both cases.
    const std::optional<int> port = hub ? obs_harness::listening_port(*hub, 10s) : std::nullopt;
    if (!port) {
        std::fprintf(stderr, "filter-bench: hub-sim did not start\n");
        return 1;
    }
    obs_harness::Options obs_options;
    obs_options.fps = options.fps;
    obs_options.config_root = folder / "config";
    if (auto failed = obs_harness::Obs::start(obs_options)) {
        std::fprintf(stderr, "filter-bench: %s\n", failed->c_str());
        return 1;
    }
    if (auto failed = obs_harness::Obs::load_module(BRANNOVALE_MODULE_PATH)) {
        std::fprintf(stderr, "filter-bench: %s\n", failed->c_str());
        // From here on OBS is running, so leaving early has to shut it down as well.
        obs_harness::Obs::shutdown();
        return 1;
    }
    obs_harness::register_test_camera();
    // The log handler fills RENDERER while OBS starts, so it is read only now.
    const std::string renderer = RENDERER.empty() ? "an unknown renderer" : RENDERER;

    int result = 0;
    {
        // The OBS references made in this block are released at its closing brace, before the
        // shutdown below; they must not outlive libobs.
        OBSDataAutoRelease camera_settings = obs_data_create();
        obs_data_set_int(camera_settings, "width", options.width);
        obs_data_set_int(camera_settings, "height", options.height);
        obs_data_set_int(camera_settings, "fps", options.fps);
        // The pictures the encoder alone had, made before OBS runs.
        obs_data_set_int(camera_settings, "loop", options.fps);
        obs_data_set_string(camera_settings, "capture_log", capture_log.c_str());
        OBSSourceAutoRelease source = obs_harness::Obs::add_source(
            obs_harness::TEST_CAMERA_ID, "1080p test source", camera_settings);
        // Gives the source time to settle, so that its start-up is not counted in the window.
        wait_for(2s, *hub);
        std::printf("OBS shows the test source without the filter for %u s...\n", options.seconds);
        std::fflush(stdout);
        // The baseline: the same source and the same length, taken before the filter exists.
        const Window without = measure(options.seconds, capture_log, *hub);

        OBSDataAutoRelease hub_settings = obs_data_create();
        const std::string address = "http://127.0.0.1:" + std::to_string(*port);
        obs_data_set_string(hub_settings, "hub", address.c_str());
        obs_data_set_string(hub_settings, "hub_id", HUB_ID);
        OBSSourceAutoRelease filter =
            obs_source_create("brannovale_send", "send", hub_settings, nullptr);
        obs_source_filter_add(source, filter);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Goes on once a second's worth of pictures has arrived, 30 at 30 fps, or after 20 s.
        // Running out of time is not an error here: if nothing arrives in the window either, the
        // empty latency set below reports it.
        while (received_pictures(ingest_log).size() < options.fps &&
               std::chrono::steady_clock::now() < deadline) {
            wait_for(100ms, *hub);
        }
        // Lets connecting and the first pictures pass before the window opens.
        wait_for(2s, *hub);
        std::printf("and with the filter sending it to hub-sim (%s) for %u s...\n",
                    obs_harness::status_of(filter).c_str(), options.seconds);
        std::fflush(stdout);
        const Window with = measure(options.seconds, capture_log, *hub);
        // The filter leaves the source and this block's reference to it is dropped before the
        // source itself is removed.
        obs_source_filter_remove(source, filter);
        filter = nullptr;
        obs_harness::Obs::remove_source(source);

        std::vector<double> latency_ms;
        std::uint64_t bytes = 0;
        // The log also holds pictures from the warm-up and from after the window, so only those
        // received from start_us up to, but not including, end_us count.
        for (const ReceivedPicture& picture : received_pictures(ingest_log)) {
            if (picture.received_us < with.start_us || picture.received_us >= with.end_us) {
                continue;
            }
            // The times are unsigned, so a capture time later than the arrival would wrap to a
            // huge value; it counts as 0 ms instead.
            latency_ms.push_back(
                picture.received_us >= picture.capture_us
                    ? static_cast<double>(picture.received_us - picture.capture_us) / 1000.0
                    : 0.0);
            bytes += picture.bytes;
        }
        // Taken before the move below, after which the vector's size can no longer be relied on.
        const std::size_t sent = latency_ms.size();
        const std::optional<bench_common::Summary> latency =
            bench_common::summarize(std::move(latency_ms));
        if (!latency) {
            std::fprintf(stderr, "filter-bench: hub-sim received no pictures\n");
            result = 1;
        } else {
            // There is a summary, so sent is at least 1 and the division is sound.
            const double per_picture = 1.0 / static_cast<double>(sent);
            // Gives a group's CPU over the whole window in ms. In the subtraction below, 500 ms in
            // 10 s without the filter counts as 505 ms against a window of 10.1 s, so 1505 ms with
            // it leaves 1000 ms for the filter.
            auto group_ms = [](const Window& window, const char* group) {
                return static_cast<double>(window.groups.at(group)) / 1000.0;
            };
            // The filter's part of rendering: what the graphics threads did
            // beyond showing the source, scaled to the same length.
            const double rendering_ms =
                group_ms(with, "rendering") -
                group_ms(without, "rendering") * with.seconds / without.seconds;
            // Encoding and sending are taken whole, with no baseline subtracted, unlike rendering.
            const double encoding_ms = group_ms(with, "encoding");
            const double sending_ms = group_ms(with, "sending");
            const double alone_ms = alone.cpu_us_per_picture / 1000.0;
            // With 900 ms of rendering, 1800 ms of encoding and 300 ms of sending over 300
            // pictures, this is 10 ms a picture.
            const double filter_ms = (rendering_ms + encoding_ms + sending_ms) * per_picture;
            // Where the source alone keeps the machine busy, the filter takes
            // rendering time from it and the difference says nothing.
            const bool saturated = rendering_ms < 0 || with.made + options.fps / 2 < without.made;
            // At 30 fps the test above allows 15 pictures fewer than the baseline: 285 against 300
            // still passes, 284 does not. The two figures that rest on rendering then print as
            // dashes. Their strings are temporaries that live until the snprintf call ends, so
            // they have to be built within it; substr cuts digits off without rounding.
            char table[4096];
            std::snprintf(
                table, sizeof table,
                "\n### The send filter at 1080p%u (filter-bench)\n\n"
                "Load average at the start: %s. The encoder alone: %s. OBS renders with %s.\n\n"
                "| | figure |\n|---|---|\n"
                "| pictures made by the source in %.1f s, without / with the filter | %zu / %zu |\n"
                "| pictures sent to hub-sim | %zu (%.1f a second, %.1f Mbit/s) |\n"
                "| OBS's CPU per second, without / with the filter | %.0f / %.0f ms |\n"
                "| of which rendering (graphics threads), without / with | %.0f / %.0f ms |\n"
                "| the filter's CPU per picture sent: rendering, conversion and read-back | %s |\n"
                "| encoding (the send session's thread and the encoder's) | %.1f ms |\n"
                "| sending (the camera sender's threads) | %.2f ms |\n"
                "| the encoder alone, CPU per picture (%u pictures) | %.1f ms |\n"
                "| ratio to the encoder alone: encoding / all of the filter | %.2f / %s |\n"
                "| latency, OBS frame time to hub-sim, median / p95 / max | %.1f / %.1f / %.1f "
                "ms |\n",
                options.fps, load.c_str(), alone.encoder.c_str(), renderer.c_str(), without.seconds,
                without.made, with.made, sent, static_cast<double>(sent) / with.seconds,
                static_cast<double>(bytes) * 8 / with.seconds / 1e6,
                static_cast<double>(without.cpu_us) / without.seconds / 1000,
                static_cast<double>(with.cpu_us) / with.seconds / 1000,
                group_ms(without, "rendering") / without.seconds,
                group_ms(with, "rendering") / with.seconds,
                saturated
                    ? "- (the machine is saturated)"
                    : (std::to_string(rendering_ms * per_picture).substr(0, 5) + " ms").c_str(),
                encoding_ms * per_picture, sending_ms * per_picture, alone.pictures, alone_ms,
                encoding_ms * per_picture / alone_ms,
                saturated ? "-" : std::to_string(filter_ms / alone_ms).substr(0, 4).c_str(),
                latency->median, latency->p95, latency->max);
            std::fputs(table, stdout);
            if (!options.out.empty()) {
                // Appending lets several runs gather in one file; otherwise the old contents are
                // replaced.
                std::ofstream out(options.out, options.append ? std::ios::app : std::ios::trunc);
                out << table;
            }
        }
    }
    // OBS ends first, so hub-sim is still there while the module shuts down.
    obs_harness::Obs::shutdown();
    hub->stop();
    return result;
}

} // namespace
} // namespace filter_bench

// Exit code 2 means the arguments were not understood; 1 means that the run failed.
int main(int argc, char** argv) {
    auto options = filter_bench::parse(argc, argv);
    if (!options) {
        std::fputs(filter_bench::USAGE, stderr);
        return 2;
    }
    // Set before OBS starts, because the renderer's name is picked out of its start-up messages.
    base_set_log_handler(filter_bench::quiet_log, nullptr);
    return filter_bench::run(*options);
}
