// obs-demo: the module's main job on this machine. Starts the hub simulator
// with a synthetic camera, starts libobs headless with a Brannovale Camera
// source watching that camera, prints the source's status line and live
// figures once a second, saves OBS's output picture as a PNG and stops
// everything it started.
#include "capture_index.hpp"
#include "figures.hpp"
#include "obs_harness/child_process.hpp"
#include "obs_harness/harness.hpp"
#include "obs_harness/png.hpp"
#include "obs_harness/threads.hpp"
#include "options.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <obs.hpp>
#include <string>
#include <thread>
#include <util/base.h>

namespace obs_demo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The hub's camera, the role that points to it and the capture index all use this id, so they have
// to agree.
constexpr const char* CAMERA_ID = "cam1";
// Sets the camera's rate and OBS's output rate, and converts the loop's picture count to time.
constexpr std::uint32_t CAMERA_FPS = 30;
// The camera worker's thread name as Linux keeps it (15 characters).
constexpr const char* WORKER_THREAD = "brannovale-came";

// Set once and never cleared; the hub start-up loop and the once-a-second loop poll it.
std::atomic<bool> STOP{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Does nothing but store the flag, because a signal handler may not take the output lock or use
// stdio. Printing and cleaning up are left to run() once its loops see the flag.
extern "C" void request_stop(int) {
    STOP.store(true);
}

// Whole lines on stdout, from any thread.
std::mutex OUTPUT;
// A plain bool is enough: main() writes it before it installs the log handler that reads it.
bool VERBOSE = false;

void say(const std::string& line) {
    std::lock_guard guard(OUTPUT);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// What went wrong, on stderr.
void complain(const std::string& text) {
    std::lock_guard guard(OUTPUT);
    std::fprintf(stderr, "obs-demo: %s\n", text.c_str());
}

// Declared apart from its definition because GCC does not take the attribute on a definition. It
// makes the compiler check the arguments against the pattern.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
    // Longer text is cut to 511 characters; vsnprintf still ends it with a zero.
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

// OBS's log: the module's own lines are part of the demo; the rest of libobs's
// chatter only with --verbose.
void handle_obs_log(int level, const char* pattern, va_list args, void*) {
    char text[4096];
    std::vsnprintf(text, sizeof text, pattern, args);
    std::string_view line(text);
    if (line.find("[brannovale-camera]") != std::string_view::npos) {
        say("obs: " + std::string(line));
    } else if (VERBOSE) {
        // Takes the same lock as say() and complain(), so log lines from OBS's threads do not mix
        // with the demo's own.
        std::lock_guard guard(OUTPUT);
        std::fprintf(stderr, "obs %d: %s\n", level, text);
    }
}

// A private folder for OBS's configuration and the capture log, removed at the end.
class TempFolder {
  public:
    static media_gen::Result<TempFolder> create() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and
        // holds the real path afterwards.
        char pattern[] = "/tmp/obs-demo-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return media_gen::failure(std::string("cannot make a folder in /tmp: ") +
                                      std::strerror(errno));
        }
        return TempFolder(pattern);
    }
    // The source is left with an empty path on purpose. The destructor takes an empty path to mean
    // that it owns nothing; otherwise the moved-from object would delete the folder still in use.
    TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempFolder& operator=(TempFolder&&) = delete;
    ~TempFolder() {
        if (!path_.empty()) {
            // The overload with an error code keeps a failed removal from throwing out of the
            // destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The hub simulator, running until stop() or the end of this object.
struct HubSim {
    obs_harness::ChildProcess child;
    int port = 0;
    // 0 means that the simulator has not named its loop length; run() then assumes 60 pictures.
    std::uint32_t loop_pictures = 0;

    // Echoes what it said since the last look (viewer events) without waiting.
    void relay() {
        // Ends at the first read that brings no line, so a quiet hub costs one wait of about 10
        // ms.
        while (auto line = child.read_line(10ms)) {
            say(*line);
        }
    }
};

// Finds the count in text such as "loop of 90", which gives 90. No marker, no digits straight
// after it, a number too big for 32 bits or a count of 0 all give nothing; 0 is refused because
// HubSim uses it for "unknown".
std::optional<std::uint32_t> loop_pictures_in(const std::string& line) {
    const std::string marker = "loop of ";
    auto at = line.find(marker);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::uint32_t pictures = 0;
    const char* first = line.data() + at + marker.size();
    auto [end, error] = std::from_chars(first, line.data() + line.size(), pictures);
    if (error != std::errc() || end == first || pictures == 0) {
        return std::nullopt;
    }
    return pictures;
}

// Starts hub-sim and waits (at most a minute: HEVC loops take a while to
// encode) for the line that names its port.
media_gen::Result<HubSim> start_hub_sim(const Options& options, const std::string& capture_log) {
    // The values are joined with commas and equals signs as hub-sim's command line expects, so a
    // value containing a comma would be read as a further field.
    std::string camera = format("id=%s,name=Demo camera,codec=%s,size=%ux%u,fps=%u,sound=%d",
                                CAMERA_ID, options.codec.c_str(), options.size.width,
                                options.size.height, CAMERA_FPS, options.sound ? 1 : 0);
    std::string role = std::string("meet=demo,day=day1,platform=A,role=main,camera=") + CAMERA_ID;
    say("starting hub-sim: camera " + camera);
    auto child = obs_harness::ChildProcess::start(
        options.hub_sim,
        {"--port", "0", "--camera", camera, "--role", role, "--capture-log", capture_log}, true);
    if (!child) {
        return media_gen::failure("cannot start " + options.hub_sim);
    }
    HubSim hub{std::move(*child)};
    const std::string listening = "listening on 127.0.0.1:";
    auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && !STOP.load()) {
        auto asked = Clock::now();
        auto line = hub.child.read_line(500ms);
        // Separates silence from the end of the output by time: a silent child uses up the 500 ms
        // wait, while a closed pipe answers at once. The 400 ms limit leaves some room for early
        // wake-ups.
        if (!line) {
            // An empty answer well before the wait is over: its output ended.
            if (Clock::now() - asked < 400ms) {
                return media_gen::failure("hub-sim ended before it was ready");
            }
            continue;
        }
        // rfind with position 0 is a prefix test; the text elsewhere in a line does not count.
        if (line->rfind(listening, 0) == 0) {
            // atoi gives 0 when no digits follow, which the check below turns into an error.
            hub.port = std::atoi(line->c_str() + listening.size());
            if (hub.port <= 0) {
                return media_gen::failure("hub-sim named no port: " + *line);
            }
            return hub;
        }
        say(*line);
        // The first count reported is kept; later lines do not change it.
        if (auto pictures = loop_pictures_in(*line); pictures && hub.loop_pictures == 0) {
            hub.loop_pictures = *pictures;
        }
    }
    return media_gen::failure(STOP.load() ? "stopped" : "hub-sim was not ready within a minute");
}

// Shuts libobs down at the end, however the program ends.
class ObsRunning {
  public:
    ObsRunning() = default;
    ObsRunning(const ObsRunning&) = delete;
    ObsRunning& operator=(const ObsRunning&) = delete;
    ~ObsRunning() { stop(); }
    void stop() {
        // Makes stop() harmless to repeat: run() calls it explicitly and the destructor calls it
        // again. It also covers a start that failed before libobs was initialised.
        if (obs_initialized()) {
            obs_harness::Obs::shutdown();
        }
    }
};

// The status line the properties view shows.
std::string status_of(obs_source_t* source) {
    // The property list is not needed and is destroyed at once, since the caller owns it. It is
    // built before the settings are read so that a status the source stores while building it is
    // already there.
    obs_properties_destroy(obs_source_properties(source));
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    // The text belongs to the settings object; it is copied into the returned string before that
    // object is released.
    return obs_data_get_string(settings, "status");
}

// With no latencies measured, spread() gives nothing and the line shows a dash instead of a
// made-up zero.
std::string latency_text(const std::vector<double>& latency_ms) {
    auto figures = spread(latency_ms);
    if (!figures) {
        return "latency_ms -";
    }
    return format("latency_ms median=%.0f p95=%.0f", figures->median, figures->p95);
}

// The condition is tested before the clock, so it is checked at least once even with a timeout of
// zero, and once more after the last sleep.
bool wait_until(std::chrono::milliseconds timeout, const auto& done) {
    auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs the whole demo and returns the exit code. The locals are destroyed in reverse order, which
// early returns rely on: OBS shuts down first, then the hub goes, and the folder holding OBS's
// configuration and the capture log is removed last.
int run(const Options& options) {
    auto folder = TempFolder::create();
    if (!folder) {
        complain(folder.error());
        return 1;
    }
    const std::filesystem::path capture_log = folder->path() / "capture.csv";

    auto hub = start_hub_sim(options, capture_log.string());
    if (!hub) {
        complain(hub.error());
        return 1;
    }
    // At 30 fps the assumed 60 pictures make a loop of 60 * 1,000,000 / 30 = 2,000,000 us. The
    // product is computed in 64 bits because 32 would overflow from 4,295 pictures on.
    const std::uint32_t loop_pictures = hub->loop_pictures != 0 ? hub->loop_pictures : 60;
    const std::uint64_t loop_us = std::uint64_t{loop_pictures} * 1'000'000 / CAMERA_FPS;
    const std::string hub_address = "http://127.0.0.1:" + std::to_string(hub->port);
    say("hub-sim is Orvanta at " + hub_address);

    auto captures = CaptureIndex::open(capture_log, CAMERA_ID);
    if (!captures) {
        complain(captures.error());
        return 1;
    }

    // Declared before the settings and the source, so that on an early return those are released
    // while libobs is still running.
    ObsRunning obs;
    obs_harness::Options obs_options;
    obs_options.width = options.canvas.width;
    obs_options.height = options.canvas.height;
    obs_options.fps = CAMERA_FPS;
    obs_options.config_root = folder->path() / "config";
    if (auto failed = obs_harness::Obs::start(obs_options)) {
        complain(*failed);
        return 1;
    }
    if (auto failed = obs_harness::Obs::load_module(options.module)) {
        complain("loading " + options.module + ": " + *failed);
        return 1;
    }
    say(format("OBS is running headless: canvas %ux%u at %u fps, module %s", options.canvas.width,
               options.canvas.height, CAMERA_FPS, options.module.c_str()));

    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub_address.c_str());
    obs_data_set_string(settings, "meet", "demo");
    obs_data_set_string(settings, "day", "day1");
    obs_data_set_string(settings, "platform", "A");
    obs_data_set_string(settings, "role", "main");
    obs_data_set_bool(settings, "sound", options.sound);
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "Platform A main", settings);
    if (!source) {
        complain("OBS did not create a brannovale_camera source");
        return 1;
    }
    say("added a Brannovale Camera source for the main camera of platform A");

    OutputWatcher watcher(std::move(*captures), loop_us);
    auto started = Clock::now();
    auto previous = started;
    for (std::uint32_t second = 1; second <= options.seconds && !STOP.load(); ++second) {
        // Each tick is counted from the start, not from the previous tick, so a slow status call
        // or relay does not push all later lines back.
        auto tick = started + std::chrono::seconds(second);
        while (Clock::now() < tick && !STOP.load()) {
            // Sleeps in slices of at most 50 ms so that a stop request is noticed quickly. If the
            // tick passes between the test and this line, the duration is negative and sleep_for
            // returns at once.
            std::this_thread::sleep_for(std::min<Clock::duration>(50ms, tick - Clock::now()));
        }
        if (STOP.load()) {
            break;
        }
        // The rate is divided by the time really elapsed, not by one second: 31 pictures in 1.03 s
        // print as 30.1 fps.
        Figures figures = watcher.take_interval();
        auto now = Clock::now();
        double elapsed = std::chrono::duration<double>(now - previous).count();
        previous = now;
        std::string status = status_of(source);
        hub->relay();
        say(format("t=%us status=%s shown=%llu fps=%.1f %s", second, status.c_str(),
                   static_cast<unsigned long long>(figures.shown),
                   elapsed > 0 ? figures.shown / elapsed : 0.0,
                   latency_text(figures.latency_ms).c_str()));
    }
    watcher.stop();
    if (STOP.load()) {
        say("interrupted; stopping");
    }
    // A watcher error is reported but does not decide the exit code by itself; the shown count,
    // the saved picture and the worker's end do.
    if (auto failed = watcher.error()) {
        complain(*failed);
    }

    // The picture OBS shows now, the figures of the whole run.
    bool saved = false;
    // Holds the outcome of the save, good or bad, for the end of the summary line.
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

    // Stop in order: the source (its worker thread must end), the hub, OBS.
    std::size_t workers = obs_harness::count_threads_named(WORKER_THREAD);
    // Removing the source from OBS is not enough: the reference held here keeps it alive, so it is
    // dropped on the next line before the wait for the worker begins.
    obs_harness::Obs::remove_source(source);
    source = nullptr;
    // Counts threads by name in the whole process, so it holds only once no source has a worker
    // left.
    bool worker_ended =
        wait_until(5s, [] { return obs_harness::count_threads_named(WORKER_THREAD) == 0; });
    // A last look at the hub's output, to print what it said while the source was leaving, before
    // the child is stopped.
    hub->relay();
    hub->child.stop();
    obs.stop();
    if (worker_ended) {
        say(format("stopped the source (worker threads: %zu before, none left), hub-sim and OBS",
                   workers));
    } else {
        complain("the source's worker thread was still running 5 s after the source "
                 "was removed");
    }
    // Success needs a shown picture, a saved PNG and an ended worker. An interrupted run that
    // meets all three also returns 0.
    return totals.shown > 0 && saved && worker_ended ? 0 : 1;
}

} // namespace
} // namespace obs_demo

int main(int argc, char** argv) {
    // Skips the program name. Bad options exit with 2, so they can be told apart from a failed
    // run, which gives 1.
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
    // Zeroed so that sa_flags is 0. The handlers are installed before run(), so a signal during
    // the hub's start-up also ends in an orderly stop.
    struct sigaction action {};
    action.sa_handler = obs_demo::request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    obs_demo::VERBOSE = options->verbose;
    base_set_log_handler(obs_demo::handle_obs_log, nullptr);
    return obs_demo::run(*options);
}
