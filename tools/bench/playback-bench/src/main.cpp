// playback-bench: measures live playback of the camera source inside libobs
// against hub simulators, and writes the figures as markdown. Needs a display
// (run it through scripts/bench, which uses xvfb-run).
#include "bare_decode.hpp"
#include "cable.hpp"
#include "compare.hpp"
#include "live.hpp"
#include "media_gen/media_loop.hpp"
#include "media_sweep.hpp"
#include "obs_harness/harness.hpp"
#include "output_watch.hpp"
#include "proc.hpp"
#include "report.hpp"
#include "simulator_process.hpp"
#include "soak.hpp"
#include "sync.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <util/base.h>

namespace playback_bench {
namespace {

struct Options {
    std::filesystem::path out = "bench-results.md";
    std::filesystem::path module = BRANNOVALE_MODULE_PATH;
    std::filesystem::path hub_sim = HUB_SIM_PATH;
    std::filesystem::path phone_sim = PHONE_SIM_PATH;
    std::filesystem::path usbmux_sim = USBMUX_SIM_PATH;
    std::filesystem::path srt_sender = SRT_SENDER_PATH;
    std::filesystem::path obs_ffmpeg = "/usr/lib/x86_64-linux-gnu/obs-plugins/obs-ffmpeg.so";
    std::filesystem::path obs_ffmpeg_data = "/usr/share/obs/obs-plugins/obs-ffmpeg";
    bool compare = true;
    bool media_source = true;
    bool cable = true;
    std::vector<std::uint32_t> srt_latencies{20, 40, 60, 80};
    double search_window_s = 5;
    std::vector<std::string> codecs{"h264", "hevc"};
    std::uint16_t fps = 30;
    std::uint32_t width = 320;
    std::uint32_t height = 180;
    double warmup_s = 2;
    double window_s = 10;
    double sweep_warmup_s = 2;
    double sweep_window_s = 6;
    std::size_t max_h264 = 8;
    std::size_t max_hevc = 5;
    std::size_t max_media = 4;
    std::uint32_t bit_rate = 6'000'000;
    std::uint32_t keyint = 30;
    double loop_seconds = 2;
    bool sweep = true;
    bool keep = false;
    bool sweep_rendered = false;
    std::optional<double> soak_s;
    bool sync = true;
    bool sync_only = false;
    double sync_window_s = 60;
    std::uint32_t sync_srt_latency_ms = 120;
    bool soak_only = false;
    bool help = false;
};

constexpr const char* USAGE = R"(usage: playback-bench [options]
Plays 1920x1080 30 fps cameras from hub simulators in camera sources inside
libobs and reports latency, CPU cost and how many cameras play at once.

  --out FILE            markdown results (default bench-results.md)
  --codecs LIST         h264,hevc (default both)
  --canvas WxH          OBS canvas (default 320x180)
  --fps N               OBS's frame rate and the cameras' (30; 60 for 1080p60)
  --warmup S            one camera: seconds before measuring (2)
  --window S            one camera: seconds measured (10)
  --sweep-warmup S      several cameras: seconds before measuring (2)
  --sweep-window S      several cameras: seconds measured (6)
  --max-h264 N          most H.264 cameras tried (8)
  --max-hevc N          most HEVC cameras tried (5)
  --max-media N         most media sources tried per codec (4): after the
                        module's sweeps, OBS's media source (over SRT, each on
                        its own srt-sender) the same way; needs the obs-ffmpeg
                        plug-in (below)
  --no-sweep            one camera only
  --sweep-rendered      several cameras: put the sources in the program scene
                        (default: not in any scene, so OBS ticks them but the
                        software renderer does not convert their pictures)
  --keep                keep the timing logs, capture logs and output readings
                        (the folder is named at the end)
  --bitrate BPS         camera bit rate (6000000)
  --keyint N            pictures between key frames (30)
  --module PATH         the built module
  --hub-sim PATH        the hub simulator

The module beside OBS's media source (H.264 only, after the codecs above):
  --no-compare          skip it
  --no-media-source     skip the media source rows (OBS's obs-ffmpeg plug-in
                        over SRT from srt-sender)
  --no-cable            skip the module's row over the cable
  --srt-latencies LIST  SRT latencies tried for the lowest that loses no
                        picture, ms (20,40,60,80)
  --search-window S     seconds measured per latency tried (5)
  --obs-ffmpeg PATH     OBS's obs-ffmpeg plug-in
                        (/usr/lib/x86_64-linux-gnu/obs-plugins/obs-ffmpeg.so;
                        scripts/setup gui installs OBS Studio, which ships it)
  --obs-ffmpeg-data DIR its data folder (/usr/share/obs/obs-plugins/obs-ffmpeg)
  --phone-sim PATH, --usbmux-sim PATH, --srt-sender PATH   the other simulators

Sound in step with pictures (after the comparison; one H.264 camera that
flashes a picture a second and starts a tone burst with it; the offset between
the flash in OBS's output and the burst in the sound OBS takes from the
source, for the module via the hub and for OBS's media source over SRT):
  --no-sync             skip it
  --sync-only           run only this (and the soak, when asked for)
  --sync-window S       seconds measured per source (60)
  --sync-srt-latency MS the media source's SRT latency (120, SRT's default)

Soak (after everything else):
  --soak S              one H.264 camera in the program scene for S seconds:
                        glass to glass median per minute (per 10 s for soaks
                        under 3 minutes), this process's resident memory and
                        open descriptors; the program exits with status 3 when
                        the median grew by more than an OBS frame from the
                        first interval to the last (a step of exactly one
                        frame is reported, not failed), or descriptors grew
  --soak-only           run only the soak (default 60 s)
)";

template <class T> bool parse_number(const std::string& text, T& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
    for (int k = 1; k < argc; ++k) {
        std::string name = argv[k];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--no-sweep") {
            options.sweep = false;
            continue;
        }
        if (name == "--sweep-rendered") {
            options.sweep_rendered = true;
            continue;
        }
        if (name == "--no-sync" || name == "--sync-only") {
            (name == "--no-sync" ? options.sync : options.sync_only) = name == "--sync-only";
            continue;
        }
        if (name == "--soak-only") {
            options.soak_only = true;
            continue;
        }
        if (name == "--keep") {
            options.keep = true;
            continue;
        }
        if (name == "--no-compare" || name == "--no-media-source" || name == "--no-cable") {
            (name == "--no-compare"        ? options.compare
             : name == "--no-media-source" ? options.media_source
                                           : options.cable) = false;
            continue;
        }
        static const std::set<std::string> VALUED{"--out",
                                                  "--module",
                                                  "--hub-sim",
                                                  "--codecs",
                                                  "--canvas",
                                                  "--warmup",
                                                  "--window",
                                                  "--sweep-warmup",
                                                  "--sweep-window",
                                                  "--max-h264",
                                                  "--max-hevc",
                                                  "--max-media",
                                                  "--fps",
                                                  "--bitrate",
                                                  "--keyint",
                                                  "--srt-latencies",
                                                  "--search-window",
                                                  "--obs-ffmpeg",
                                                  "--obs-ffmpeg-data",
                                                  "--phone-sim",
                                                  "--usbmux-sim",
                                                  "--srt-sender",
                                                  "--soak",
                                                  "--sync-window",
                                                  "--sync-srt-latency"};
        if (VALUED.count(name) == 0) {
            return "unknown option " + name;
        }
        if (k + 1 >= argc) {
            return "missing value for " + name;
        }
        std::string value = argv[++k];
        bool ok = true;
        if (name == "--out") {
            options.out = value;
        } else if (name == "--module") {
            options.module = value;
        } else if (name == "--hub-sim") {
            options.hub_sim = value;
        } else if (name == "--phone-sim") {
            options.phone_sim = value;
        } else if (name == "--usbmux-sim") {
            options.usbmux_sim = value;
        } else if (name == "--srt-sender") {
            options.srt_sender = value;
        } else if (name == "--obs-ffmpeg") {
            options.obs_ffmpeg = value;
        } else if (name == "--obs-ffmpeg-data") {
            options.obs_ffmpeg_data = value;
        } else if (name == "--sync-window") {
            ok = parse_number(value, options.sync_window_s) && options.sync_window_s >= 5;
        } else if (name == "--sync-srt-latency") {
            ok = parse_number(value, options.sync_srt_latency_ms) &&
                 options.sync_srt_latency_ms <= 10'000;
        } else if (name == "--soak") {
            double seconds = 0;
            ok = parse_number(value, seconds) && seconds >= 10 && seconds <= 86'400;
            options.soak_s = seconds;
        } else if (name == "--search-window") {
            ok = parse_number(value, options.search_window_s) && options.search_window_s > 0;
        } else if (name == "--srt-latencies") {
            options.srt_latencies.clear();
            std::size_t from = 0;
            while (ok && from <= value.size()) {
                auto comma = value.find(',', from);
                std::uint32_t latency = 0;
                ok = parse_number(value.substr(from, comma - from), latency) && latency <= 10'000;
                options.srt_latencies.push_back(latency);
                if (comma == std::string::npos) {
                    break;
                }
                from = comma + 1;
            }
        } else if (name == "--codecs") {
            options.codecs.clear();
            std::size_t from = 0;
            while (from <= value.size()) {
                auto comma = value.find(',', from);
                std::string codec = value.substr(from, comma - from);
                ok = ok && (codec == "h264" || codec == "hevc");
                options.codecs.push_back(codec);
                if (comma == std::string::npos) {
                    break;
                }
                from = comma + 1;
            }
        } else if (name == "--canvas") {
            auto x = value.find('x');
            ok = x != std::string::npos && parse_number(value.substr(0, x), options.width) &&
                 parse_number(value.substr(x + 1), options.height) && options.width >= 16 &&
                 options.height >= 16;
        } else if (name == "--warmup") {
            ok = parse_number(value, options.warmup_s) && options.warmup_s >= 0;
        } else if (name == "--window") {
            ok = parse_number(value, options.window_s) && options.window_s > 0;
        } else if (name == "--sweep-warmup") {
            ok = parse_number(value, options.sweep_warmup_s) && options.sweep_warmup_s >= 0;
        } else if (name == "--sweep-window") {
            ok = parse_number(value, options.sweep_window_s) && options.sweep_window_s > 0;
        } else if (name == "--max-h264") {
            ok = parse_number(value, options.max_h264) && options.max_h264 >= 1;
        } else if (name == "--fps") {
            ok = parse_number(value, options.fps) && (options.fps == 30 || options.fps == 60);
        } else if (name == "--max-media") {
            ok = parse_number(value, options.max_media) && options.max_media >= 1;
        } else if (name == "--max-hevc") {
            ok = parse_number(value, options.max_hevc) && options.max_hevc >= 1;
        } else if (name == "--bitrate") {
            ok = parse_number(value, options.bit_rate) && options.bit_rate > 0;
        } else if (name == "--keyint") {
            ok = parse_number(value, options.keyint) && options.keyint > 0;
        } else {
            return "unknown option " + name;
        }
        if (!ok) {
            return "bad value for " + name + ": " + value;
        }
    }
    return std::nullopt;
}

// libobs's log: only the module's errors are kept for the report; other errors
// and warnings go to stderr; the rest is dropped.
struct ObsLog {
    std::mutex lock;
    std::map<std::string, std::size_t> module_errors; // text, times
};
ObsLog OBS_LOG;

void on_obs_log(int level, const char* format, va_list args, void*) {
    if (level > LOG_WARNING) {
        return;
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    std::lock_guard guard(OBS_LOG.lock);
    if (line.rfind("[brannovale-camera]", 0) == 0) {
        if (level <= LOG_ERROR) {
            ++OBS_LOG.module_errors[line];
        }
        return;
    }
    std::fprintf(stderr, "libobs: %s\n", text);
}

// A private folder for the module's configuration and the capture logs,
// removed at the end.
class TempFolder {
  public:
    explicit TempFolder(bool keep) : keep_(keep) {
        char pattern[] = "/tmp/playback-bench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempFolder() {
        if (!path_.empty() && !keep_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    bool keep_;
    std::filesystem::path path_;
};

// Runs libobs with the module loaded for as long as it lives.
class ObsSession {
  public:
    static std::optional<std::string> open(const Options& options,
                                           const std::filesystem::path& config_root,
                                           std::unique_ptr<ObsSession>& session) {
        obs_harness::Options obs;
        obs.width = options.width;
        obs.height = options.height;
        obs.fps = options.fps;
        obs.config_root = config_root;
        if (auto failed = obs_harness::Obs::start(obs)) {
            return failed;
        }
        session.reset(new ObsSession());
        return obs_harness::Obs::load_module(options.module);
    }
    ~ObsSession() { obs_harness::Obs::shutdown(); }
    ObsSession(const ObsSession&) = delete;
    ObsSession& operator=(const ObsSession&) = delete;

  private:
    ObsSession() = default;
};

CameraSpec camera_spec(const Options& options, const std::string& codec, std::size_t number) {
    CameraSpec camera;
    camera.id = codec + "-" + std::to_string(number);
    camera.codec = codec;
    camera.bit_rate = options.bit_rate;
    camera.keyint = options.keyint;
    camera.fps = options.fps;
    return camera;
}

void run_codec(const Options& options, const std::filesystem::path& scratch, const LiveSetup& one,
               const LiveSetup& many, OutputWatch& output, CodecResult& result, double keep_up) {
    constexpr auto HUB_START_TIMEOUT = std::chrono::seconds(180);
    constexpr std::uint32_t RECORD_TIMEOUT_MS = 15'000;
    constexpr std::uint64_t LEAST_BARE_PICTURES = 180;
    constexpr double STOP_DROP_PERCENT = 5;

    const std::string& codec = result.camera.codec;
    std::vector<std::unique_ptr<SimulatorProcess>> hubs;
    say(result.label + ": starting the simulator (pre-encoding its loop)");
    auto first = SimulatorProcess::start(options.hub_sim, result.camera, options.loop_seconds,
                                         scratch / (codec + "-capture.csv"), HUB_START_TIMEOUT);
    if (!first) {
        result.single_errors.push_back(first.error());
        result.bare_error = first.error();
        result.sweep_error = first.error();
        return;
    }
    hubs.push_back(std::make_unique<SimulatorProcess>(std::move(first).value()));

    // Recorded first, while nothing else watches the simulator.
    std::optional<RecordedStream> recorded;
    auto record =
        record_stream(hubs[0]->hub(), result.camera.id, one.loop_pictures, RECORD_TIMEOUT_MS);
    if (record) {
        recorded.emplace(std::move(record).value());
    } else {
        result.bare_error = record.error();
    }
    hubs[0]->drain();

    // Not rendered, in the program, then not rendered again with the worker's
    // processor shared with two bare decodes of the recorded stream, for its CPU.
    struct Window {
        bool rendered;
        bool beside;
        const char* name;
    };
    for (const Window& window :
         {Window{false, false, "not rendered"}, Window{true, false, "in the program"},
          Window{false, true, "not rendered, beside two bare decodes"}}) {
        if (window.beside && !recorded) {
            break;
        }
        say(result.label + ": one camera " + window.name + ", " +
            std::to_string(static_cast<int>(one.window_s)) + " s window");
        auto single = measure_single(one, *hubs[0], output, window.rendered,
                                     window.beside ? &*recorded : nullptr);
        if (single) {
            result.singles.emplace_back(std::move(single).value());
        } else {
            result.singles.emplace_back(std::nullopt);
            result.single_errors.push_back(single.error());
            say(result.label + ": " + single.error());
        }
        hubs[0]->drain();
    }

    if (recorded) {
        // Fed at the camera's rate, as the worker is: between pictures other
        // threads take the processor and its caches, which a loop back to back
        // never lets them do.
        const std::uint64_t interval_ns = frame_interval_ns(result.camera.fps);
        say(result.label + ": bare decode of " + std::to_string(recorded->access_units.size()) +
            " recorded pictures at the camera's rate, then back to back");
        result.bare_load_before = load_average();
        auto paced = bare_decode(*recorded, LEAST_BARE_PICTURES, interval_ns);
        if (paced) {
            result.bare = *paced;
        } else {
            result.bare_error = paced.error();
        }
        auto back_to_back = bare_decode(*recorded, LEAST_BARE_PICTURES);
        if (back_to_back) {
            result.bare_back_to_back = *back_to_back;
        } else {
            result.bare_error = back_to_back.error();
        }
        result.bare_load_after = load_average();
    }

    if (!options.sweep) {
        result.sweep_error = "not run (--no-sweep)";
        return;
    }
    for (std::size_t n = 1; n <= result.sweep_limit; ++n) {
        while (hubs.size() < n) {
            say(result.label + ": starting simulator " + std::to_string(hubs.size() + 1));
            auto more = SimulatorProcess::start(
                options.hub_sim, camera_spec(options, codec, hubs.size() + 1), options.loop_seconds,
                std::nullopt, HUB_START_TIMEOUT);
            if (!more) {
                result.sweep_error = more.error();
                return;
            }
            hubs.push_back(std::make_unique<SimulatorProcess>(std::move(more).value()));
        }
        std::vector<const SimulatorProcess*> playing;
        for (std::size_t k = 0; k < n; ++k) {
            hubs[k]->drain();
            playing.push_back(hubs[k].get());
        }
        auto step = measure_sweep(many, playing, output);
        if (!step) {
            result.sweep_error = std::to_string(n) + " cameras: " + step.error();
            say(result.label + ": " + result.sweep_error);
            return;
        }
        result.sweep.push_back(std::move(step).value());
        say(sweep_line(result, result.sweep.back(), keep_up));
        // More cameras only add load: stop once they clearly do not play.
        const SweepStep& last = result.sweep.back();
        if (last.slowest_rate() < result.camera.fps * keep_up ||
            last.worst_drop_percent() >= STOP_DROP_PERCENT) {
            result.sweep_stopped_early = n < result.sweep_limit;
            return;
        }
    }
}

// Why OBS's media source cannot be played here, if it cannot: loads the
// obs-ffmpeg plug-in into this libobs.
std::string load_media_source_once(const Options& options);

std::string load_media_source(const Options& options) {
    if (!options.media_source) {
        return "--no-media-source";
    }
    // Loaded at most once: the comparison and the sound rows both use it.
    static const std::string why_not = load_media_source_once(options);
    return why_not;
}

std::string load_media_source_once(const Options& options) {
    std::error_code error;
    if (!std::filesystem::exists(options.obs_ffmpeg, error)) {
        return "OBS's obs-ffmpeg plug-in is not at " + options.obs_ffmpeg.string() +
               " (scripts/setup gui installs OBS Studio, which ships it)";
    }
    // Kept mapped until the process ends: libobs unloads its modules when it
    // shuts down, and with obs-ffmpeg would go libavformat and libsrt, whose
    // own threads outlive the sockets that started them.
    if (::dlopen(options.obs_ffmpeg.c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr) {
        return "loading " + options.obs_ffmpeg.string() + ": " + ::dlerror();
    }
    if (auto failed = obs_harness::Obs::load_module(options.obs_ffmpeg, options.obs_ffmpeg_data)) {
        return "loading " + options.obs_ffmpeg.string() + ": " + *failed;
    }
    return {};
}

Comparison compare(const Options& options, const std::filesystem::path& scratch,
                   const LiveSetup& one, std::optional<Multiplexer>& multiplexer,
                   const std::string& no_cable, OutputWatch& output) {
    CompareSetup setup;
    setup.camera = camera_spec(options, "h264", 1);
    setup.loop_seconds = options.loop_seconds;
    setup.loop_pictures = one.loop_pictures;
    setup.warmup_s = options.warmup_s;
    setup.window_s = options.window_s;
    setup.search_window_s = options.search_window_s;
    setup.scratch = scratch;
    setup.keep = options.keep;
    setup.hub_sim = options.hub_sim;
    setup.phone_sim = options.phone_sim;
    setup.srt_sender = options.srt_sender;
    setup.multiplexer = multiplexer ? &*multiplexer : nullptr;
    setup.no_cable = no_cable;
    setup.srt_tries = options.srt_latencies;
    setup.no_media_source = load_media_source(options);
    if (!setup.no_media_source.empty()) {
        say("compare: no media source rows: " + setup.no_media_source);
    }
    return compare_ways(setup, output, say);
}

void media_sweep(const Options& options, const std::filesystem::path& scratch, Report& report) {
    constexpr auto START_TIMEOUT = std::chrono::seconds(180);
    report.media_sweep_asked = true;
    const std::string why = load_media_source(options);
    const std::uint32_t latency = options.sync_srt_latency_ms;
    for (const std::string& codec : options.codecs) {
        const std::string label = codec == "h264" ? "H.264" : "HEVC";
        if (!why.empty()) {
            MediaSweep skipped;
            skipped.label = label;
            skipped.error = "not run: " + why;
            report.media_sweeps.push_back(std::move(skipped));
            continue;
        }
        report.media_sweeps.push_back(sweep_media_sources(
            label, options.max_media, latency, options.sweep_warmup_s, options.sweep_window_s,
            [&](std::size_t k) {
                CameraSpec camera = camera_spec(options, codec, k);
                camera.id = "media-" + codec + "-" + std::to_string(k);
                return SimulatorProcess::start(options.srt_sender, camera, options.loop_seconds,
                                               scratch / (camera.id + "-capture.csv"),
                                               START_TIMEOUT, 0,
                                               {"--latency-ms", std::to_string(latency)});
            },
            say));
    }
}

// A source in the program scene, taken off when this goes.
class ProgramSource {
  public:
    explicit ProgramSource(OBSSourceAutoRelease source) : source_(std::move(source)) {}
    ~ProgramSource() {
        if (source_) {
            obs_harness::Obs::remove_source(source_);
        }
    }
    ProgramSource(const ProgramSource&) = delete;
    ProgramSource& operator=(const ProgramSource&) = delete;
    obs_source_t* get() const { return source_; }

  private:
    OBSSourceAutoRelease source_;
};

void sync_row(const std::string& way, const Result<OBSSourceAutoRelease>& made,
              const Options& options, OutputWatch& output, Report& report) {
    if (!made || !*made) {
        report.sync_errors.push_back(way + ": " +
                                     (made ? "the source could not be made" : made.error()));
        return;
    }
    say(way + ": sound and pictures, " + std::to_string(static_cast<int>(options.sync_window_s)) +
        " s window");
    ProgramSource source(OBSSourceAutoRelease(obs_source_get_ref(*made)));
    auto figures = measure_sync(source.get(), way, output, options.warmup_s, options.sync_window_s);
    if (!figures) {
        report.sync_errors.push_back(way + ": " + figures.error());
        say(way + ": " + figures.error());
        return;
    }
    say(sync_line(*figures));
    report.sync.push_back(std::move(figures).value());
}

void sync_rows(const Options& options, const std::filesystem::path& scratch, OutputWatch& output,
               Report& report) {
    constexpr auto START_TIMEOUT = std::chrono::seconds(180);
    CameraSpec camera = camera_spec(options, "h264", 1);
    camera.id = "flash";
    camera.sound = true;
    camera.flash = true;
    {
        say("sound: starting the hub simulator (pre-encoding its loop)");
        auto hub = SimulatorProcess::start(options.hub_sim, camera, options.loop_seconds,
                                           scratch / "flash-capture.csv", START_TIMEOUT);
        if (!hub) {
            report.sync_errors.push_back("module via the hub: " + hub.error());
        } else {
            OBSDataAutoRelease settings = obs_data_create();
            obs_data_set_string(settings, "hub", hub->hub().c_str());
            obs_data_set_string(settings, "camera", camera.id.c_str());
            obs_data_set_bool(settings, "sound", true);
            Result<OBSSourceAutoRelease> made =
                obs_harness::Obs::add_source("brannovale_camera", "sync module", settings);
            sync_row("module via the hub", made, options, output, report);
            hub->drain();
        }
    }
    const std::string way =
        "media source over SRT, " + std::to_string(options.sync_srt_latency_ms) + " ms";
    if (std::string why = load_media_source(options); !why.empty()) {
        report.sync_errors.push_back(way + ": not run: " + why);
        return;
    }
    camera.id = "flash-srt";
    say("sound: starting srt-sender (pre-encoding its loop)");
    auto sender = SimulatorProcess::start(
        options.srt_sender, camera, options.loop_seconds, scratch / "flash-srt-capture.csv",
        START_TIMEOUT, 0, {"--latency-ms", std::to_string(options.sync_srt_latency_ms)});
    if (!sender) {
        report.sync_errors.push_back(way + ": " + sender.error());
        return;
    }
    sync_row(
        way,
        make_media_source("sync media source", sender->port(), options.sync_srt_latency_ms, true),
        options, output, report);
    sender->drain();
}

void soak(const Options& options, const std::filesystem::path& scratch, const LiveSetup& one,
          OutputWatch& output, Report& report) {
    constexpr auto HUB_START_TIMEOUT = std::chrono::seconds(180);
    const double seconds = options.soak_s.value_or(60);
    say("soak: starting the simulator (pre-encoding its loop)");
    auto hub = SimulatorProcess::start(options.hub_sim, camera_spec(options, "h264", 1),
                                       options.loop_seconds, scratch / "soak-capture.csv",
                                       HUB_START_TIMEOUT);
    if (!hub) {
        report.soak_error = hub.error();
        return;
    }
    say("soak: one camera in the program for " + std::to_string(static_cast<int>(seconds)) + " s");
    auto measured = measure_soak(one, *hub, output, seconds, say);
    if (!measured) {
        report.soak_error = measured.error();
        say("soak: " + measured.error());
        return;
    }
    report.soak = std::move(measured).value();
}

int run(const Options& options) {
    const auto started = std::chrono::steady_clock::now();
    Report report;
    report.date = now_text();
    report.machine = machine_description();
    report.load_start = load_average();
    report.canvas = std::to_string(options.width) + "x" + std::to_string(options.height) + " at " +
                    std::to_string(options.fps) + " fps";
    std::error_code no_device;
    report.decoding = std::filesystem::exists("/dev/dri", no_device)
                          ? "libavcodec, one thread per decoder (a VA-API device is present)"
                          : "libavcodec in software, one thread per decoder (no /dev/dri, so "
                            "no VA-API device)";
    report.warmup_s = options.warmup_s;
    report.window_s = options.window_s;
    report.sweep_warmup_s = options.sweep_warmup_s;
    report.sweep_window_s = options.sweep_window_s;
    report.sweep_rendered = options.sweep_rendered;
    report.soak_asked = options.soak_only || options.soak_s.has_value();
    report.only_soak = options.soak_only || options.sync_only;
    report.sync_asked = options.sync && !options.soak_only;
    say("machine: " + report.machine);

    TempFolder scratch(options.keep);
    if (scratch.path().empty()) {
        std::cerr << "playback-bench: no temporary folder\n";
        return 1;
    }
    // The cable's multiplexer goes into the environment before the module
    // loads, and is stopped only after libobs.
    std::optional<Multiplexer> multiplexer;
    std::string no_cable = "--no-cable";
    if (options.compare && options.cable && !options.soak_only && !options.sync_only) {
        auto started =
            Multiplexer::start(options.usbmux_sim, scratch.path(), std::chrono::seconds(10));
        if (started) {
            multiplexer.emplace(std::move(started).value());
        } else {
            no_cable = started.error();
        }
    }
    base_set_log_handler(on_obs_log, nullptr);
    {
        std::unique_ptr<ObsSession> obs;
        if (auto failed = ObsSession::open(options, scratch.path() / "config", obs)) {
            std::cerr << "playback-bench: " << *failed << "\n";
            return 1;
        }
        OutputWatch output(options.width, options.height);

        LiveSetup one;
        if (options.keep) {
            one.keep_folder = scratch.path();
        }
        one.log_folder = scratch.path() / "config" / "brannovale-camera";
        one.warmup_s = options.warmup_s;
        one.window_s = options.window_s;
        one.loop_pictures =
            media_gen::loop_picture_count(options.loop_seconds, options.fps, options.keyint);
        LiveSetup many = one;
        many.warmup_s = options.sweep_warmup_s;
        many.window_s = options.sweep_window_s;
        many.in_program = options.sweep_rendered;

        for (const std::string& codec :
             options.soak_only || options.sync_only ? std::vector<std::string>{} : options.codecs) {
            CodecResult result;
            result.label = codec == "h264" ? "H.264" : "HEVC";
            result.camera = camera_spec(options, codec, 1);
            result.sweep_limit = codec == "h264" ? options.max_h264 : options.max_hevc;
            run_codec(options, scratch.path(), one, many, output, result, report.keep_up);
            report.codecs.push_back(std::move(result));
        }
        if (options.sweep && !options.soak_only && !options.sync_only) {
            media_sweep(options, scratch.path(), report);
        }
        if (options.soak_only || options.sync_only) {
            report.comparison_skipped = options.soak_only ? "--soak-only" : "--sync-only";
        } else if (options.compare) {
            report.comparison =
                compare(options, scratch.path(), one, multiplexer, no_cable, output);
        } else {
            report.comparison_skipped = "--no-compare";
        }
        if (options.sync && !options.soak_only) {
            sync_rows(options, scratch.path(), output, report);
        }
        if (report.soak_asked) {
            soak(options, scratch.path(), one, output, report);
        }
    }
    base_set_log_handler(nullptr, nullptr);
    {
        std::lock_guard guard(OBS_LOG.lock);
        for (const auto& [line, times] : OBS_LOG.module_errors) {
            report.notes.push_back("logged " + std::to_string(times) + " time(s): " + line);
        }
    }
    report.load_end = load_average();
    report.run_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::string text = render(report);
    std::cout << "\n" << text;
    std::ofstream file(options.out);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "playback-bench: could not write " << options.out << "\n";
        return 1;
    }
    std::cout << "\nwritten to " << options.out.string() << "\n";
    if (options.keep) {
        std::cout << "logs kept in " << scratch.path().string() << "\n";
    }
    if (report.soak_asked && (!report.soak || report.soak->failed())) {
        std::cerr << "playback-bench: the soak "
                  << (!report.soak ? "failed: " + report.soak_error
                      : report.soak->latency_exceeded()
                          ? std::string("latency grew by more than an OBS frame (or was not read)")
                          : std::string("left descriptors open"))
                  << "\n";
        return 3;
    }
    return 0;
}

} // namespace
} // namespace playback_bench

int main(int argc, char** argv) {
    playback_bench::Options options;
    if (auto error = playback_bench::parse_options(argc, argv, options)) {
        std::cerr << "playback-bench: " << *error << "\n" << playback_bench::USAGE;
        return 2;
    }
    if (options.help) {
        std::cout << playback_bench::USAGE;
        return 0;
    }
    const int status = playback_bench::run(options);
    // Everything of ours has been released and written by now. The exit-time
    // destructors of the libraries are skipped: libsrt's (loaded with
    // obs-ffmpeg through libavformat) crash the process once it has carried
    // an SRT connection.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
}
