// still-bench [--size WxH] [--seconds S] [--hidden | --reference]: the CPU
// the whole process spends over S seconds (10) while a replay source holds
// one picture of WxH (1920x1080) on screen, waiting for a Play that hub-sim
// never sends, against the same window before the source was added. --hidden
// hides the source's scene item, so that OBS does not draw it and what is
// left is the source's own work. --reference shows OBS's own image source
// with a picture of the same size instead: what drawing any still costs OBS.
#include "bench_common/cpu_time.hpp"
#include "bench_common/run_facts.hpp"
#include "obs_harness/child_process.hpp"
#include "obs_harness/harness.hpp"
#include "sim_common/temp_folder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <obs.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench_common::say;

// The size stays text because hub-sim takes it as an argument; only the reference mode parses it
// into numbers.
struct Options {
    std::string size = "1920x1080";
    int seconds = 10;
    bool hidden = false;    // the source's scene item hidden: OBS does not draw it
    bool reference = false; // OBS's image source in place of the replay source
};

// Reads name and value pairs, with the two flags as exceptions that take no value. An unknown
// name, or a last option without its value, makes it return false, and so do a window that is not
// positive and both flags together.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--hidden" || name == "--reference") {
            (name == "--hidden" ? options.hidden : options.reference) = true;
            // Undoes half of the loop's step of two, because a flag fills one place. With
            // "--hidden --seconds 5", i goes from 1 to 0 and then to 2, where --seconds stands.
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
    return options.seconds > 0 && !(options.hidden && options.reference);
}

struct Spent {
    double cpu_seconds = 0;
    double wall_seconds = 0;
    // Average number of processors kept busy: 0.5 CPU seconds over 10 s is 0.05. Working with this
    // rate lets windows of slightly different length be compared.
    double processors() const { return cpu_seconds / wall_seconds; }
};

// The CPU time the whole process spends while this thread sleeps `seconds`.
std::optional<Spent> cpu_over(int seconds) {
    // Both ends read the CPU clock first and the wall clock second, so the two spans cover nearly
    // the same window.
    const auto cpu_before = bench_common::process_cpu_ns();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto cpu_after = bench_common::process_cpu_ns();
    const auto wall_after = std::chrono::steady_clock::now();
    // A missing reading at either end gives no result, because a difference against a made-up
    // value would look like a measurement.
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

// Accepts 1 to 8192 on each side. The limit also keeps write_bmp's 32-bit sums in range: 8192 x
// 8192 needs 201,326,592 bytes of pixels.
std::optional<std::pair<int, int>> parse_size(const std::string& text) {
    int width = 0;
    int height = 0;
    if (std::sscanf(text.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
        width > 8192 || height > 8192) {
        return std::nullopt;
    }
    return std::pair{width, height};
}

// A grey picture of `width` x `height` as an uncompressed 24-bit BMP, which
// OBS's image source reads.
bool write_bmp(const std::filesystem::path& path, int width, int height) {
    // BMP rows are padded to a multiple of four bytes. A width of 1366 has 4,098 bytes of colour
    // and takes 4,100.
    const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3U;
    const std::uint32_t pixels = row * static_cast<std::uint32_t>(height);
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Filling all the rest
    // with one value makes the three colours equal, hence grey, and covers the row padding too.
    std::vector<unsigned char> file(54 + pixels, 0x80);
    // Writes the lowest byte first, as BMP requires: 1920 in four bytes becomes 80 07 00 00 in
    // hexadecimal.
    auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            file[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    // Clears the grey out of the headers. Fields not set below stay 0, among them the compression
    // field, where 0 means uncompressed.
    std::fill(file.begin(), file.begin() + 54, 0);
    file[0] = 'B';
    file[1] = 'M';
    put(2, static_cast<std::uint32_t>(file.size()), 4);
    // Offset at which the pixels start, followed by the info header's own length.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(height), 4);
    // One colour plane, then 24 bits per pixel.
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// Loads OBS's image source from libobs's own module folders.
std::optional<std::string> load_image_source() {
    struct Found {
        std::string binary;
        std::string data;
    };
    std::optional<Found> found;
    // The callback captures nothing, so that it converts to the C function pointer libobs takes,
    // and reaches the result through param. It keeps the first match that has both paths and
    // copies them into strings, so nothing depends on libobs's pointers after the search.
    obs_find_modules2(
        [](void* param, const obs_module_info2* info) {
            auto* module = static_cast<std::optional<Found>*>(param);
            if (!*module && info->name != nullptr &&
                std::string_view(info->name) == "image-source" && info->bin_path != nullptr &&
                info->data_path != nullptr) {
                *module = Found{info->bin_path, info->data_path};
            }
        },
        &found);
    if (!found) {
        return "libobs finds no image-source plug-in in its module folders (scripts/setup gui "
               "installs OBS Studio, which ships it)";
    }
    // The optional carries a failure message, so an empty one means the module was loaded.
    return obs_harness::Obs::load_module(found->binary, found->data);
}

// OBS's image source showing a still of `size` for a window of `seconds`.
std::optional<Spent> reference_still(const Options& options, const std::filesystem::path& folder) {
    // The size is checked here, before OBS is given anything; a malformed size and a failed write
    // end in the same message.
    const auto size = parse_size(options.size);
    const auto picture = folder / "still.bmp";
    if (!size || !write_bmp(picture, size->first, size->second)) {
        std::fprintf(stderr, "still-bench: could not write a %s picture\n", options.size.c_str());
        return std::nullopt;
    }
    if (auto failed = load_image_source()) {
        std::fprintf(stderr, "still-bench: %s\n", failed->c_str());
        return std::nullopt;
    }
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", picture.c_str());
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("image_source", "Reference still", settings);
    std::this_thread::sleep_for(2s); // past the picture's loading
    const auto held = cpu_over(options.seconds);
    // Has to come before the return, since the caller shuts OBS down next. It runs whether or not
    // the window gave a figure.
    obs_harness::Obs::remove_source(source);
    return held;
}

// Whether hub-sim's replay log says the viewer answered Ready.
bool ready(const std::string& log_path) {
    // Opens the log anew on each call and reads it from the start, so lines added since the last
    // call are seen. A log that does not exist yet has no lines and counts as not ready.
    std::ifstream log(log_path);
    std::string line;
    while (std::getline(log, line)) {
        if (line.find(",ready,") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Starts hub-sim, then OBS and the plug-in, measures the empty canvas, and then measures one
// still. hub-sim is a child process, so its own CPU time stays out of both windows. Returns 0 only
// when the figures were printed.
int run(const Options& options) {
    sim_common::TempFolder folder("still-bench", "/tmp");
    if (!folder.made()) {
        std::fprintf(stderr, "still-bench: %s\n", folder.failure().c_str());
        return 1;
    }
    const std::string log_path = folder.file("replay.csv");
    // Port 0 lets the system pick a free port, so the real one has to be learned from hub-sim
    // below before a source can be given its address.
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
    // The canvas stays at this size whatever --size says, so the cost of an empty canvas is
    // comparable between runs.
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
    // Stays 1 until both windows have given figures, which lets the failing paths share the
    // clean-up below.
    int result = 1;
    if (options.reference) {
        const auto held = reference_still(options, folder.path());
        if (idle && held) {
            say("1920x1080 canvas at 30 fps, nothing on it: " + describe(*idle));
            say("OBS's image source showing a still of " + options.size + ": " + describe(*held));
            say("drawing the still: " + std::to_string(held->processors() - idle->processors()) +
                " processors");
            result = 0;
        }
        obs_harness::Obs::shutdown();
        hub->stop();
        return result;
    }
    {
        // The enclosing block ends before the shutdown, so the references to the settings and the
        // source are released while libobs is still running.
        OBSDataAutoRelease settings = obs_data_create();
        const std::string address = "http://127.0.0.1:" + std::to_string(*port);
        obs_data_set_string(settings, "hub", address.c_str());
        obs_data_set_string(settings, "meet", "bench");
        obs_data_set_string(settings, "platform", "A");
        OBSSourceAutoRelease source =
            obs_harness::Obs::add_source("brannovale_replay", "Held still", settings);
        if (options.hidden) {
            // The item is looked up by name, so this must match the name given to add_source
            // above.
            obs_sceneitem_set_visible(
                obs_scene_find_source(obs_harness::Obs::scene(), "Held still"), false);
        }
        // Waits at most about 60 s, looking every 50 ms. Measuring earlier would count the loading
        // of the clip as the cost of holding it.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!ready(log_path) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        // The loop ends on success or on the deadline, so the log is read once more to tell which;
        // an answer at the last moment still counts.
        if (!ready(log_path)) {
            std::fprintf(stderr, "still-bench: the clip's first picture was never ready\n");
        } else {
            std::this_thread::sleep_for(1s); // past the clip's decoding
            const auto held = cpu_over(options.seconds);
            if (idle && held) {
                say("1920x1080 canvas at 30 fps, nothing on it: " + describe(*idle));
                say(std::string("holding a still of ") + options.size +
                    (options.hidden ? " (hidden)" : "") + ": " + describe(*held));
                // The difference of two rates: 0.30 processors with the still and 0.25 without
                // give 0.05. Noise can make a very small cost come out negative.
                say("the still's own cost: " +
                    std::to_string(held->processors() - idle->processors()) + " processors");
                result = 0;
            }
        }
        obs_harness::Obs::remove_source(source);
    }
    // OBS goes first and hub-sim second, so the hub is still there while the plug-in closes down.
    obs_harness::Obs::shutdown();
    hub->stop();
    return result;
}

} // namespace

// Exits with 2 for wrong arguments, and otherwise with run's result.
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: still-bench [--size WxH] [--seconds S] [--hidden | --reference]\n");
        return 2;
    }
    say("machine: " + bench_common::machine_description());
    return run(options);
}
