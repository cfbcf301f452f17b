// obs-sender: a second OBS that sends. Starts libobs headless with the module,
// shows a moving test source with a tone (its own pictures logged with their
// times), puts a "Send to Brannovale" filter on it pointed at a hub, prints
// the source's camera id and every change of the filter's status line, and on
// SIGTERM or SIGINT saves the source (filters and private settings included)
// so that the next run loads it again as OBS loads a scene collection.
#include "obs/camera_id.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/test_camera.hpp"
#include "saved_source.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <obs.hpp>
#include <optional>
#include <string>
#include <thread>
#include <util/base.h>
#include <vector>

namespace obs_sender {
namespace {

using namespace std::chrono_literals;

constexpr const char* SOURCE_NAME = "Sent camera";
constexpr const char* FILTER_ID = "brannovale_send";

// Written by the signal handler and polled by the waiting loops in run(), which is how a signal
// ends the program in order, with the source saved.
std::atomic<bool> STOP{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void request_stop(int) {
    STOP.store(true);
}

struct Options {
    std::string module;
    std::string hub;
    std::string hub_id;
    std::string source_file;
    std::string capture_log;
    std::uint32_t width = 640;
    std::uint32_t height = 360;
    std::uint32_t fps = 30;
    std::uint32_t seconds = 0; // 0: until stopped
    std::uint16_t first_number = 0;
    bool verbose = false;
};

const char* USAGE =
    "usage: obs-sender --module PATH --hub URL --source FILE [options]\n"
    "  --module PATH       the built brannovale-camera.so\n"
    "  --hub URL           the hub the filter sends to (its \"hub\" setting)\n"
    "  --hub-id ID         the hub's id (its \"hub_id\" setting)\n"
    "  --source FILE       where the source is saved at the end and loaded from at the start\n"
    "  --capture-log PATH  each picture's number and time, as the hub simulator logs them\n"
    "  --size WxH          the test source's picture size (640x360)\n"
    "  --fps N             OBS's and the test source's frame rate (30)\n"
    "  --first-number N    the number burned into the first picture (0)\n"
    "  --seconds N         stop after N seconds (default: at SIGTERM or SIGINT)\n"
    "  --verbose           show all of libobs's log\n";

// The trailing %c catches leftovers: "640x360" fills two fields and passes, "640x360p" fills three
// and fails. Sizes from 16x16 to 3840x2160 are accepted, and width and height stay untouched on
// failure.
bool parse_size(const std::string& text, std::uint32_t& width, std::uint32_t& height) {
    unsigned w = 0;
    unsigned h = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%ux%u%c", &w, &h, &end) != 2 || w < 16 || h < 16 || w > 3840 ||
        h > 2160) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Returns nothing for an unknown option, a missing value, a bad size or frame rate, or a missing
// required option; main then prints the usage. An option given twice keeps its last value.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--verbose") {
            options.verbose = true;
            continue;
        }
        // Every option except --verbose takes a value, so one in last place has nothing to read.
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (name == "--module") {
            options.module = value;
        } else if (name == "--hub") {
            options.hub = value;
        } else if (name == "--hub-id") {
            options.hub_id = value;
        } else if (name == "--source") {
            options.source_file = value;
        } else if (name == "--capture-log") {
            options.capture_log = value;
        } else if (name == "--size") {
            if (!parse_size(value, options.width, options.height)) {
                return std::nullopt;
            }
        } else if (name == "--fps") {
            // strtoul gives 0 for text without a number, and the range check below turns that away
            // too.
            options.fps = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            if (options.fps < 1 || options.fps > 120) {
                return std::nullopt;
            }
        } else if (name == "--first-number") {
            options.first_number =
                static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (name == "--seconds") {
            options.seconds = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            return std::nullopt;
        }
    }
    if (options.module.empty() || options.hub.empty() || options.source_file.empty()) {
        return std::nullopt;
    }
    return options;
}

// Flushed line by line because standard output is usually a pipe here, where lines would otherwise
// sit in the buffer while the demo waits for "camera id: ".
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A global because the log callback reads it; main sets it before installing that callback.
bool VERBOSE = false;

// The module's own lines, or all of libobs's with --verbose, on standard error.
void print_obs_log(int level, const char* format, va_list args, void*) {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    // Lower levels are more severe in libobs, so this lets errors and warnings through from
    // anyone. Other lines must begin with the module's tag; having it further in does not count.
    if (VERBOSE || level <= LOG_WARNING || std::string(text).find("[brannovale-camera]") == 0) {
        std::fprintf(stderr, "obs: %s\n", text);
    }
}

OBSDataAutoRelease camera_settings(const Options& options) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "width", options.width);
    obs_data_set_int(settings, "height", options.height);
    obs_data_set_int(settings, "fps", options.fps);
    obs_data_set_int(settings, "first_number", options.first_number);
    obs_data_set_string(settings, "capture_log", options.capture_log.c_str());
    obs_data_set_string(settings, "camera", "sent");
    return settings;
}

OBSDataAutoRelease filter_settings(const Options& options) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", options.hub.c_str());
    obs_data_set_string(settings, "hub_id", options.hub_id.c_str());
    return settings;
}

// The saved source with this run's picture settings, or a new one with a
// send filter.
OBSSourceAutoRelease make_source(const Options& options) {
    // Only a missing file leads to a new source. A file that is there but cannot be read gives
    // null, so run() stops before it could save over it.
    if (std::filesystem::exists(options.source_file)) {
        OBSDataAutoRelease saved = obs_data_create_from_json_file(options.source_file.c_str());
        if (!saved) {
            return nullptr;
        }
        OBSDataAutoRelease settings = obs_data_get_obj(saved, "settings");
        if (settings) {
            OBSDataAutoRelease ours = camera_settings(options);
            // The object from obs_data_get_obj is the one inside the saved data, so this changes
            // what obs_load_source reads next. Saved at 640x360 and now started with 1280x720, the
            // source comes up at 1280x720; settings not named by camera_settings keep their saved
            // values.
            obs_data_apply(settings, ours);
        }
        OBSSourceAutoRelease source = obs_load_source(saved);
        if (source) {
            // The hub may have moved since the last run.
            OBSDataAutoRelease hub = filter_settings(options);
            // The callback runs during this call, so passing the borrowed pointer to the hub
            // settings is enough. Filters of other kinds on the source are left alone.
            obs_source_enum_filters(
                source,
                [](obs_source_t*, obs_source_t* filter, void* data) {
                    if (std::string(obs_source_get_id(filter)) == FILTER_ID) {
                        obs_source_update(filter, static_cast<obs_data_t*>(data));
                    }
                },
                hub.Get());
            say("loaded the source from " + options.source_file);
        }
        return source;
    }
    OBSDataAutoRelease settings = camera_settings(options);
    OBSSourceAutoRelease source =
        obs_source_create(obs_harness::TEST_CAMERA_ID, SOURCE_NAME, settings, nullptr);
    if (source) {
        OBSDataAutoRelease hub = filter_settings(options);
        OBSSourceAutoRelease filter =
            obs_source_create(FILTER_ID, "Send to Brannovale", hub, nullptr);
        // The source takes its own reference to the filter, so the local one can be released at
        // the end of the block.
        obs_source_filter_add(source, filter);
    }
    return source;
}

// Gives the first filter of the send kind, or null when there is none. Enumeration only lends its
// pointers, so the match is taken with a reference of its own, which the returned handle releases.
OBSSourceAutoRelease send_filter(obs_source_t* source) {
    OBSSourceAutoRelease found;
    obs_source_enum_filters(
        source,
        [](obs_source_t*, obs_source_t* filter, void* data) {
            auto* found = static_cast<OBSSourceAutoRelease*>(data);
            if (!*found && std::string(obs_source_get_id(filter)) == FILTER_ID) {
                *found = obs_source_get_ref(filter);
            }
        },
        &found);
    return found;
}

int run(const Options& options) {
    obs_harness::Options obs_options;
    obs_options.fps = options.fps;
    // The configuration sits beside the saved source: "/tmp/x/sent-source.json" gives
    // "/tmp/x/config".
    obs_options.config_root = std::filesystem::path(options.source_file).parent_path() / "config";
    if (auto failed = obs_harness::Obs::start(obs_options)) {
        std::fprintf(stderr, "obs-sender: %s\n", failed->c_str());
        return 1;
    }
    if (auto failed = obs_harness::Obs::load_module(options.module)) {
        std::fprintf(stderr, "obs-sender: loading %s: %s\n", options.module.c_str(),
                     failed->c_str());
        obs_harness::Obs::shutdown();
        return 1;
    }
    // Must come before make_source, which creates or loads a source of this type.
    obs_harness::register_test_camera();

    int result = 0;
    {
        OBSSourceAutoRelease source = make_source(options);
        // A null source skips the search, so the one check below covers both a failed source and a
        // missing filter.
        OBSSourceAutoRelease filter = source ? send_filter(source) : nullptr;
        if (!filter) {
            std::fprintf(stderr, "obs-sender: could not make the source and its send filter\n");
            obs_harness::Obs::shutdown();
            return 1;
        }
        // The item is kept so that the source can be taken out of the scene again before shutdown.
        obs_sceneitem_t* item = obs_scene_add(obs_harness::Obs::scene(), source);

        // The filter gives its source a camera id when it attaches.
        std::string id;
        // The id may not be there at once, so it is polled every 20 ms for up to 10 seconds, or
        // until a stop is asked for.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((id = obs_camera_plugin::camera_id_of(source)).empty() && std::chrono::steady_clock::now() < deadline &&
               !STOP.load()) {
            std::this_thread::sleep_for(20ms);
        }
        // Setting result skips the status loop below, but the saving and removal after it still
        // run.
        if (id.empty()) {
            std::fprintf(stderr, "obs-sender: the send filter gave its source no camera id\n");
            result = 1;
        } else {
            // obs-demo waits for this exact prefix and takes the rest of the line as the id, so
            // the wording must stay in step with start_simulator's call there.
            say("camera id: " + id);
        }

        std::string last;
        const auto started = std::chrono::steady_clock::now();
        // With seconds at 0 the time test is never reached and only a signal ends the loop. The
        // time counts from here, not from the program's start.
        while (result == 0 && !STOP.load() &&
               (options.seconds == 0 || std::chrono::steady_clock::now() - started <
                                            std::chrono::seconds(options.seconds))) {
            std::string status = obs_harness::status_of(filter);
            // The last printed status starts empty, so the first status that is not empty is
            // printed, and after that only a different one.
            if (status != last) {
                say("status: " + status);
                last = std::move(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        // Saved while the filter is still attached and before the source is removed, so that the
        // filter goes into the file with it.
        if (auto failed = save_source(source, options.source_file)) {
            std::fprintf(stderr, "obs-sender: %s\n", failed->c_str());
            result = 1;
        } else {
            say("saved the source to " + options.source_file);
        }
        obs_sceneitem_remove(item);
        obs_source_remove(source);
    }
    // The block above has ended, so on this path the handles to the source and filter are released
    // before libobs shuts down.
    obs_harness::Obs::shutdown();
    return result;
}

} // namespace
} // namespace obs_sender

// Exits with 2 for a bad command line, 1 when the run fails and 0 otherwise.
int main(int argc, char** argv) {
    auto options = obs_sender::parse(argc, argv);
    if (!options) {
        std::fputs(obs_sender::USAGE, stderr);
        return 2;
    }
    // The handlers are in place before OBS starts, so a signal during startup is remembered in
    // STOP and ends the loops at their first check.
    struct sigaction action {};
    action.sa_handler = obs_sender::request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    obs_sender::VERBOSE = options->verbose;
    base_set_log_handler(obs_sender::print_obs_log, nullptr);
    return obs_sender::run(*options);
}
