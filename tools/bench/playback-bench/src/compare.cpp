/*
 * Plays one synthetic camera through OBS in several ways, one after another, and reports latency,
 * lost pictures and CPU side by side. For a played way, compare_ways starts a simulator, and
 * measure_way puts a source on air, lets it warm up, and reads OBS's output and the CPU clocks
 * over a window. The ways must not overlap: they share one OutputWatch, and a source's threads are
 * found by comparing thread lists before and after it is made. A failed way becomes a row with an
 * error and the run goes on. render_comparison then turns the rows into Markdown and relies on
 * their order.
 */
#include "compare.hpp"
#include "bench_common/number.hpp"

#include "glass.hpp"
#include "obs_harness/harness.hpp"
#include "proc.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <obs.hpp>
#include <set>
#include <sstream>
#include <thread>

namespace playback_bench {
namespace {

using media_gen::failure;

constexpr auto SIMULATOR_START_TIMEOUT = std::chrono::seconds(180);
constexpr std::uint32_t FIRST_PICTURE_TIMEOUT_MS = 20'000;
constexpr std::uint32_t RECORD_TIMEOUT_MS = 15'000;
constexpr std::uint64_t LEAST_BARE_PICTURES = 180;
// After a source goes, its threads are given this long to end.
constexpr auto THREADS_GONE_TIMEOUT = std::chrono::seconds(3);

// The media source's low-latency settings, as its plug-in names them.
constexpr const char* MEDIA_SOURCE = "ffmpeg_source";
constexpr const char* FFMPEG_OPTIONS = "fflags=nobuffer probesize=32 analyzeduration=0";

// Takes fractions of a second, cut to whole microseconds: 0.25 becomes 250000.
void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
}

using bench_common::number;

// A source in the program scene, taken off and released when this goes.
class OnAir {
  public:
    explicit OnAir(OBSSourceAutoRelease source) : source_(std::move(source)) {}
    // The body runs before source_ is destroyed, so the source still holds its reference while it
    // is taken out of the scene.
    ~OnAir() {
        if (source_) {
            obs_harness::Obs::remove_source(source_);
        }
    }
    // A copy would take the same source off the scene twice.
    OnAir(const OnAir&) = delete;
    OnAir& operator=(const OnAir&) = delete;

  private:
    OBSSourceAutoRelease source_;
};

using MakeSource = std::function<Result<OBSSourceAutoRelease>()>;

// What one measurement needs. The camera id goes with the capture log when output frames are
// matched to captured pictures, so both must come from the same sender.
struct Window {
    double warmup_s = 2;
    double window_s = 10;
    std::uint32_t loop_pictures = 60;
    std::filesystem::path capture_log;
    std::string camera;
    std::optional<std::filesystem::path> keep_output;
};

// A thread whose time cannot be read is left out of the map instead of being entered as zero.
// measure_way relies on that gap to notice threads that ended within the window.
std::map<pid_t, std::uint64_t> thread_times(const std::vector<pid_t>& threads) {
    std::map<pid_t, std::uint64_t> times;
    for (pid_t tid : threads) {
        if (auto ns = thread_cpu_ns(tid)) {
            times[tid] = *ns;
        }
    }
    return times;
}

// Checks against one fresh thread list. With no threads to look for it is false, so a source that
// brought none costs no waiting.
bool any_alive(const std::vector<pid_t>& threads) {
    auto now = threads_named("");
    return std::any_of(threads.begin(), threads.end(), [&](pid_t tid) {
        return std::find(now.begin(), now.end(), tid) != now.end();
    });
}

// Puts the source on air, waits for its first numbered picture in OBS's
// output and the warm-up, then reads the output and the CPU times of the
// threads that came with it over the window.
Result<WayFigures> measure_way(const Window& window, const MakeSource& make, OutputWatch& output) {
    // Must be taken before make() runs: whatever thread is new after the warm-up is charged to the
    // source, and one already listed here never is.
    const auto existing = threads_named("");
    const std::set<pid_t> before(existing.begin(), existing.end());
    WayFigures figures;
    std::vector<pid_t> came;
    std::map<pid_t, std::uint64_t> start_times;
    std::map<pid_t, std::uint64_t> end_times;
    std::optional<std::uint64_t> start_process;
    std::optional<std::uint64_t> end_process;
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
    std::uint64_t start_frames = 0;
    std::uint64_t start_lagged = 0;
    std::vector<OutputFrame> frames;
    {
        auto made = make();
        if (!made) {
            return failure(made.error());
        }
        // Making a source can succeed as a Result and still hold a null source, so both are
        // checked.
        if (!*made) {
            return failure("the source could not be made");
        }
        // Lives in this inner block so that the source leaves the scene before the wait for its
        // threads below. An early failure return takes it off too, though without that wait.
        OnAir source(std::move(made).value());
        if (!output.wait_for_number(FIRST_PICTURE_TIMEOUT_MS)) {
            return failure("no picture of " + window.camera + " reached OBS's output");
        }
        sleep_seconds(window.warmup_s);
        // Listed after the warm-up, so threads the source starts late, once pictures flow, are
        // included. One that starts during the window is not counted as the source's.
        for (pid_t tid : threads_named("")) {
            if (before.count(tid) == 0) {
                came.push_back(tid);
            }
        }
        figures.load_before = load_average();
        // Both ends of the window read thread times, process time, frame counts and the clock in
        // the same order, so each pair of readings spans nearly the same stretch. The output watch
        // starts before the first reading and is emptied after the last, so its frames cover the
        // whole window.
        output.start();
        start_times = thread_times(came);
        start_process = process_cpu_ns();
        // OBS counts frames from its own start, not from this source's, so the window's share is
        // the difference between two readings.
        start_frames = obs_get_total_frames();
        start_lagged = obs_get_lagged_frames();
        start_us = monotonic_us();
        sleep_seconds(window.window_s);
        // Read while the source is still on air; after the block its threads are ending and their
        // times could no longer be had.
        end_times = thread_times(came);
        end_process = process_cpu_ns();
        figures.obs_frames = obs_get_total_frames() - start_frames;
        figures.obs_lagged = obs_get_lagged_frames() - start_lagged;
        end_us = monotonic_us();
        frames = output.take();
        figures.load_after = load_average();
    }
    // Threads still winding down would add to the whole-process CPU of the next way. The wait
    // looks every 20 ms and after 3 s goes on without an error.
    const auto deadline = std::chrono::steady_clock::now() + THREADS_GONE_TIMEOUT;
    while (any_alive(came) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The time that really passed between the two clock readings, not the length asked for, since
    // a sleep may run over.
    figures.window_s = static_cast<double>(end_us - start_us) / 1e6;
    figures.render_ms = static_cast<double>(obs_get_average_frame_time_ns()) / 1e6;
    // Written before the frames are interpreted, so the raw output is there to look at even when
    // the reading below fails.
    if (window.keep_output) {
        keep_output(*window.keep_output, frames);
    }
    // The frame interval goes in as whole microseconds: at 60 fps, 16666666 ns becomes 16666. If
    // the reading fails, the CPU figures gathered above are dropped with it.
    auto reading = read_output_of(frames, window.capture_log, window.camera, window.loop_pictures,
                                  obs_get_frame_interval_ns() / 1000);
    if (!reading) {
        return failure(reading.error());
    }
    figures.glass_ms = reading->glass_ms;
    figures.shown = reading->new_pictures;
    figures.lost = reading->skipped;
    figures.unread = reading->unread;
    figures.unmatched = reading->unmatched;
    figures.source_threads = came.size();
    // Sums what the source's threads used within the window. A thread without an end time adds to
    // threads_gone, and the CPU it used before ending is missing from the sum, so a nonzero
    // threads_gone means the source's CPU reads low.
    std::uint64_t source_ns = 0;
    for (const auto& [tid, ns] : start_times) {
        auto found = end_times.find(tid);
        if (found == end_times.end()) {
            ++figures.threads_gone;
        } else {
            source_ns += found->second - ns;
        }
    }
    // Nanoseconds of CPU over microseconds of time, hence the factor 1000: 5e9 ns within 10000000
    // us gives 50. The scale is one processor, so several busy threads can pass 100.
    if (!came.empty() && end_us > start_us) {
        figures.source_cpu_percent = 100.0 * static_cast<double>(source_ns) /
                                     (static_cast<double>(end_us - start_us) * 1000);
    }
    // With no new picture the per-picture figures are not set, which avoids dividing by zero.
    // Otherwise 1.2e9 ns over 600 pictures gives 2 ms each.
    if (figures.shown > 0) {
        const double shown = static_cast<double>(figures.shown);
        if (!came.empty()) {
            figures.source_cpu_ms_per_shown = static_cast<double>(source_ns) / 1e6 / shown;
        }
        // Process time may be unreadable at either end, and a difference needs both readings.
        if (start_process && end_process) {
            figures.process_cpu_ms_per_shown =
                static_cast<double>(*end_process - *start_process) / 1e6 / shown;
        }
    }
    return figures;
}

// Works on a copy, so every way sends the same size, rate and bit rate and differs in its id
// alone.
CameraSpec camera_named(const CompareSetup& setup, std::string id) {
    CameraSpec camera = setup.camera;
    camera.id = std::move(id);
    return camera;
}

// The window length is a parameter because the search for the lowest SRT latency uses a shorter
// one than the rows of the table.
Window window_for(const CompareSetup& setup, const SimulatorProcess& sender, double window_s) {
    Window window;
    window.warmup_s = setup.warmup_s;
    window.window_s = window_s;
    window.loop_pictures = setup.loop_pictures;
    // Needs a sender that keeps a capture log; start_simulator gives each simulator a path for
    // one.
    window.capture_log = *sender.capture_log();
    window.camera = sender.camera().id;
    if (setup.keep) {
        window.keep_output = setup.scratch / (sender.camera().id + "-output.csv");
    }
    return window;
}

// The camera id also names the capture file in the scratch folder, so two simulators with the same
// id would write to the same path.
Result<SimulatorProcess> start_simulator(const CompareSetup& setup,
                                         const std::filesystem::path& program,
                                         const std::string& camera, int port = 0,
                                         const std::vector<std::string>& more = {}) {
    return SimulatorProcess::start(program, camera_named(setup, camera), setup.loop_seconds,
                                   setup.scratch / (camera + "-capture.csv"),
                                   SIMULATOR_START_TIMEOUT, port, more);
}

MakeSource module_source(const std::string& hub, const std::string& camera,
                         const std::string& name) {
    // Captures copies, because the strings passed in may be temporaries. Nothing is made until
    // measure_way calls this, after it has taken its list of existing threads; a source made
    // earlier would have its threads counted as old ones.
    return [=]() -> Result<OBSSourceAutoRelease> {
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "hub", hub.c_str());
        obs_data_set_string(settings, "camera", camera.c_str());
        return obs_harness::Obs::add_source("brannovale_camera", name.c_str(), settings);
    };
}

// The media source's settings for playing `url` with its own low-latency
// choices; every name is looked up in the plug-in's properties first, so a
// plug-in that names them otherwise is reported, not guessed at.
struct MediaSettings {
    OBSDataAutoRelease settings;
    std::vector<std::string> described;
};

Result<MediaSettings> media_settings(const std::string& url) {
    struct Release {
        void operator()(obs_properties_t* props) const { obs_properties_destroy(props); }
    };
    // The unique_ptr frees the properties on every return below, the failures included.
    std::unique_ptr<obs_properties_t, Release> props(obs_get_source_properties(MEDIA_SOURCE));
    if (!props) {
        return failure(std::string(MEDIA_SOURCE) + " has no properties (is obs-ffmpeg loaded?)");
    }
    OBSDataAutoRelease defaults = obs_get_source_defaults(MEDIA_SOURCE);
    if (!defaults) {
        return failure(std::string(MEDIA_SOURCE) + " has no defaults");
    }
    struct Wanted {
        const char* name;
        obs_property_type type;
    };
    const Wanted wanted[] = {{"is_local_file", OBS_PROPERTY_BOOL},
                             {"input", OBS_PROPERTY_TEXT},
                             {"buffering_mb", OBS_PROPERTY_INT},
                             {"ffmpeg_options", OBS_PROPERTY_TEXT},
                             {"hw_decode", OBS_PROPERTY_BOOL}};
    // OBS settings take any key without complaint, so a name the plug-in doesn't know would simply
    // have no effect and the figures would describe other settings. A known name of another type
    // fails here as well.
    for (const Wanted& setting : wanted) {
        obs_property_t* property = obs_properties_get(props.get(), setting.name);
        if (property == nullptr || obs_property_get_type(property) != setting.type) {
            return failure(std::string(MEDIA_SOURCE) + " has no setting " + setting.name +
                           " of the expected kind");
        }
    }
    MediaSettings made;
    made.settings = obs_data_create();
    // With this off, the plug-in plays the address in `input` instead of a file.
    obs_data_set_bool(made.settings, "is_local_file", false);
    obs_data_set_string(made.settings, "input", url.c_str());
    obs_data_set_int(made.settings, "buffering_mb", 0);
    obs_data_set_string(made.settings, "ffmpeg_options", FFMPEG_OPTIONS);
    obs_data_set_bool(made.settings, "hw_decode", false);
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Text for the report. The defaults are read from the plug-in at run time, so the report shows
    // what was changed from them; the address is given as a pattern because its port and latency
    // differ between runs.
    made.described = {"is_local_file false (default " +
                          flag(obs_data_get_default_bool(defaults, "is_local_file")) + ")",
                      "input srt://127.0.0.1:PORT?latency=MICROSECONDS",
                      "buffering_mb 0 (default " +
                          std::to_string(obs_data_get_default_int(defaults, "buffering_mb")) + ")",
                      std::string("ffmpeg_options \"") + FFMPEG_OPTIONS + "\" (default \"" +
                          obs_data_get_default_string(defaults, "ffmpeg_options") + "\")",
                      "hw_decode false (default " +
                          flag(obs_data_get_default_bool(defaults, "hw_decode")) + ")"};
    return made;
}

// FFmpeg's SRT latency option is in microseconds, so 120 ms becomes latency=120000. The product is
// made in 64 bits because 32 would overflow from 4294968 ms up.
std::string srt_url(int port, std::uint32_t latency_ms) {
    return "srt://127.0.0.1:" + std::to_string(port) +
           "?latency=" + std::to_string(std::uint64_t{latency_ms} * 1000);
}

// One media source on a new srt-sender at `latency_ms`.
Result<WayFigures> measure_media_source(const CompareSetup& setup, std::uint32_t latency_ms,
                                        double window_s, const std::string& tag,
                                        OutputWatch& output, std::vector<std::string>* described) {
    // The sender takes the latency in milliseconds while the address carries the same value in
    // microseconds. The tag keeps a search run's files apart from a full run's at the same
    // latency: srt-80ms-try and srt-80ms-row.
    auto sender =
        start_simulator(setup, setup.srt_sender, "srt-" + std::to_string(latency_ms) + "ms-" + tag,
                        0, {"--latency-ms", std::to_string(latency_ms)});
    if (!sender) {
        return failure(sender.error());
    }
    // The port is asked of the running sender, so the address can only be built once it has
    // started.
    auto settings = media_settings(srt_url(sender->port(), latency_ms));
    if (!settings) {
        return failure(settings.error());
    }
    // Null when the caller has no use for the text, as in the runs after the first.
    if (described != nullptr) {
        *described = settings->described;
    }
    const std::string name = "media source " + sender->camera().id;
    // The lambda holds references to name and settings, which is enough because measure_way calls
    // it before returning.
    auto figures = measure_way(
        window_for(setup, *sender, window_s),
        [&]() -> Result<OBSSourceAutoRelease> {
            return obs_harness::Obs::add_source(MEDIA_SOURCE, name.c_str(), settings->settings);
        },
        output);
    // Reached whether or not the measurement succeeded, and after the source has left the scene.
    sender->drain();
    return figures;
}

// Pictures lost beyond what OBS's own lagged frames explain: a frame OBS
// renders late passes over the picture due then, whatever the source did, and
// the software renderer here lags under load.
std::size_t lost_of(const LatencyTry& attempt) {
    // A failed try, or one whose losses are unknown, gets the largest value, so it can't pass for
    // a try without loss and ranks behind those with a count.
    if (!attempt.figures || !attempt.figures->lost) {
        return SIZE_MAX;
    }
    const std::size_t lost = *attempt.figures->lost;
    const auto lagged = static_cast<std::size_t>(attempt.figures->obs_lagged);
    // Held at zero because the numbers are unsigned: 7 lost with 5 lagged gives 2, while 3 lost
    // with 5 lagged gives 0 and not a huge number.
    return lost > lagged ? lost - lagged : 0;
}

// Fills the row from a recording instead of a source in OBS. The hub simulator must still be
// running, since the stream is recorded from it. The result is a calculated bound for the other
// ways, not something read back from the output.
void floor_row(const CompareSetup& setup, const SimulatorProcess& hub, WayRow& row,
               double frame_interval_ms) {
    auto recorded =
        record_stream(hub.hub(), hub.camera().id, setup.loop_pictures, RECORD_TIMEOUT_MS);
    if (!recorded) {
        row.error = recorded.error();
        return;
    }
    // At the camera's rate, as a live stream comes: back to back the decoder
    // keeps its reference pictures in the caches, which no live source can.
    auto cost = bare_decode(*recorded, LEAST_BARE_PICTURES, frame_interval_ns(hub.camera().fps));
    if (!cost) {
        row.error = cost.error();
        return;
    }
    WayFigures figures;
    std::vector<double> glass = cost->picture_wall_ms;
    // Adds one whole OBS frame to each picture's decode time: a 4 ms decode with a 16.7 ms frame
    // counts as 20.7 ms.
    for (double& ms : glass) {
        ms += frame_interval_ms;
    }
    figures.glass_ms = summarize(std::move(glass));
    figures.shown = static_cast<std::size_t>(cost->pictures);
    // Without a decoded picture the CPU figure stays unset instead of dividing by zero.
    if (cost->pictures > 0) {
        figures.source_cpu_ms_per_shown =
            static_cast<double>(cost->cpu_ns) / 1e6 / static_cast<double>(cost->pictures);
    }
    figures.window_s = static_cast<double>(cost->wall_ns) / 1e9;
    row.figures = figures;
}

} // namespace

// The result has five rows in a fixed order whatever fails: hub, cable, media source at the
// default latency, media source at the lowest, floor. A way that fails or is not run keeps its row
// and puts the reason in error, so one missing program doesn't cost the other figures.
Comparison compare_ways(const CompareSetup& setup, OutputWatch& output,
                        const std::function<void(const std::string&)>& say) {
    Comparison result;
    result.camera = setup.camera;
    result.window_s = setup.window_s;
    result.warmup_s = setup.warmup_s;
    result.search_window_s = setup.search_window_s;
    result.frame_interval_ms = static_cast<double>(obs_get_frame_interval_ns()) / 1e6;
    result.load_start = load_average();
    const std::string seconds = number(setup.window_s, 0) + " s window";

    WayRow hub_row{"module, via the hub", "camera source ← hub-sim over HTTP on 127.0.0.1", {}, ""};
    WayRow floor{
        "floor", "bare decode of the same stream at the camera's rate + one OBS frame", {}, ""};
    say("compare: module via the hub, starting hub-sim");
    auto hub = start_simulator(setup, setup.hub_sim, "hub-way");
    // The floor is recorded from this same simulator, so if it doesn't start both rows carry the
    // same error.
    if (hub) {
        say("compare: module via the hub, " + seconds);
        auto figures =
            measure_way(window_for(setup, *hub, setup.window_s),
                        module_source(hub->hub(), hub->camera().id, "compare hub"), output);
        if (figures) {
            hub_row.figures = std::move(figures).value();
        } else {
            hub_row.error = figures.error();
        }
        hub->drain();
        say("compare: floor, bare decode");
        // Measured here while the hub simulator is up, but added to the rows last.
        floor_row(setup, *hub, floor, result.frame_interval_ms);
    } else {
        hub_row.error = hub.error();
        floor.error = hub.error();
    }
    result.rows.push_back(std::move(hub_row));

    WayRow cable_row{
        "module, via the cable", "camera source ← phone-sim through usbmux-sim's cable", {}, ""};
    // No multiplexer means the cable could not be set up; the caller's reason goes into the row.
    if (setup.multiplexer == nullptr) {
        cable_row.error = "not run: " + setup.no_cable;
    } else {
        say("compare: module via the cable, starting phone-sim");
        // The phone must listen on the port the multiplexer was given when it started, and answer
        // to the camera name the module will ask for. With another port the multiplexer would
        // connect to nothing.
        auto phone = start_simulator(setup, setup.phone_sim, Multiplexer::CAMERA,
                                     setup.multiplexer->phone_port());
        if (phone) {
            say("compare: module via the cable, " + seconds);
            auto figures = measure_way(
                window_for(setup, *phone, setup.window_s),
                module_source("http://127.0.0.1:9", Multiplexer::CAMERA, "compare cable"), output);
            if (figures) {
                cable_row.figures = std::move(figures).value();
            } else {
                cable_row.error = figures.error();
            }
            phone->drain();
        } else {
            cable_row.error = phone.error();
        }
    }
    result.rows.push_back(std::move(cable_row));

    const std::string tuned = "media source, buffering_mb 0, nobuffer, no hardware decoding";
    WayRow default_row{
        "media source, SRT " + std::to_string(setup.srt_default_ms) + " ms", tuned, {}, ""};
    WayRow lowest_row{"media source, lowest SRT latency", tuned, {}, ""};
    // The reason also goes into `lowest`, so the report's line about the search explains itself
    // although nothing was tried.
    if (!setup.no_media_source.empty()) {
        default_row.error = "not run: " + setup.no_media_source;
        lowest_row.error = default_row.error;
        result.lowest = default_row.error;
    } else {
        say("compare: media source at SRT " + std::to_string(setup.srt_default_ms) + " ms, " +
            seconds);
        // This run alone fills media_settings; the later ones use the same settings with another
        // latency.
        auto figures = measure_media_source(setup, setup.srt_default_ms, setup.window_s, "row",
                                            output, &result.media_settings);
        if (figures) {
            default_row.figures = std::move(figures).value();
        } else {
            default_row.error = figures.error();
        }
        // Sorted from low to high so that the first try without loss is the lowest, and the search
        // can stop there. Given 80, 20 and 40, if 20 loses pictures and 40 doesn't, 80 is never
        // played.
        std::vector<std::uint32_t> tries = setup.srt_tries;
        std::sort(tries.begin(), tries.end());
        for (std::uint32_t latency : tries) {
            LatencyTry attempt;
            attempt.latency_ms = latency;
            say("compare: trying SRT " + std::to_string(latency) + " ms, " +
                number(setup.search_window_s, 0) + " s window");
            auto tried =
                measure_media_source(setup, latency, setup.search_window_s, "try", output, nullptr);
            if (tried) {
                attempt.figures = std::move(tried).value();
                say("compare: SRT " + std::to_string(latency) +
                    " ms: " + std::to_string(attempt.figures->shown) + " shown, " +
                    std::to_string(attempt.figures->lost.value_or(0)) + " lost, OBS lagged " +
                    std::to_string(attempt.figures->obs_lagged) + " frames");
            } else {
                attempt.error = tried.error();
                say("compare: SRT " + std::to_string(latency) + " ms: " + attempt.error);
            }
            // The attempt is moved into the list, so the check after this reads it from there and
            // not from the emptied local.
            result.tries.push_back(std::move(attempt));
            if (lost_of(result.tries.back()) == 0) {
                break;
            }
        }
        // The lowest latency with none lost; failing that, the one that lost fewest.
        const LatencyTry* chosen = nullptr;
        // The comparison is strict, so on a tie the earlier entry stays, which is the lower
        // latency. The pointer remains valid because the list no longer grows.
        for (const LatencyTry& attempt : result.tries) {
            if (attempt.figures && (chosen == nullptr || lost_of(attempt) < lost_of(*chosen))) {
                chosen = &attempt;
            }
        }
        // Null when every try failed or there were none to make.
        if (chosen == nullptr) {
            lowest_row.error = "no latency tried played";
            result.lowest = lowest_row.error;
        } else {
            const std::uint32_t latency = chosen->latency_ms;
            result.lowest =
                lost_of(*chosen) == 0
                    ? std::to_string(latency) + " ms, the lowest tried that lost no picture in " +
                          number(setup.search_window_s, 0) + " s beyond OBS's lagged frames"
                    : std::to_string(latency) +
                          " ms: every latency tried lost pictures beyond "
                          "OBS's lagged frames; this one fewest (" +
                          std::to_string(lost_of(*chosen)) + ")";
            // The row is renamed only now that the latency is known; if none played it keeps its
            // general name.
            lowest_row.way = "media source, SRT " + std::to_string(latency) + " ms";
            say("compare: media source at SRT " + std::to_string(latency) + " ms, " + seconds);
            // Played again over the full window, since figures from the shorter search window
            // would not compare fairly with the other rows.
            auto lowest =
                measure_media_source(setup, latency, setup.window_s, "row", output, nullptr);
            if (lowest) {
                lowest_row.figures = std::move(lowest).value();
            } else {
                lowest_row.error = lowest.error();
            }
        }
    }
    // The order matters to render_comparison: it takes the first row as the base of the ratios and
    // the last as the floor.
    result.rows.push_back(std::move(default_row));
    result.rows.push_back(std::move(lowest_row));
    result.rows.push_back(std::move(floor));
    result.load_end = load_average();
    return result;
}

namespace {

// Empty when either side is missing or the base is not above zero. A value of 30 on a base of 20
// gives a ratio of 1.5, and the base row set against itself gives 1.
std::string ratio(std::optional<double> value, std::optional<double> base) {
    if (!value || !base || *base <= 0) {
        return "";
    }
    return " (" + number(*value / *base, 2) + "×)";
}

// A value without a usable base is printed alone; a missing value gives n/a with no ratio.
std::string with_ratio(std::optional<double> value, std::optional<double> base, int decimals = 1) {
    return value ? number(*value, decimals) + ratio(value, base) : "n/a";
}

// The member pointer picks which part of the summary to read, so one function serves median, p95
// and max. A row may have figures and still no latency, and both cases give nothing.
std::optional<double> glass_part(const WayRow& row, double Summary::*part) {
    if (!row.figures || !row.figures->glass_ms) {
        return std::nullopt;
    }
    return (*row.figures->glass_ms).*part;
}

std::optional<double> cpu_part(const WayRow& row, std::optional<double> WayFigures::*part) {
    if (!row.figures) {
        return std::nullopt;
    }
    return (*row.figures).*part;
}

} // namespace

// Works from the Comparison alone and measures nothing. It goes through the rows twice: first for
// the table, then for a list with the details and errors that would not fit in its cells.
std::string render_comparison(const Comparison& comparison) {
    std::ostringstream out;
    const CameraSpec& camera = comparison.camera;
    out << "\n## The module beside OBS's media source\n\n";
    out << "The same synthetic camera (" << camera.width << "x" << camera.height << " at "
        << camera.fps << " fps, H.264 " << number(camera.bit_rate / 1e6, 1)
        << " Mbit/s, a key frame every " << camera.keyint
        << " pictures, frame numbers burned in) played each way in turn in this libobs "
           "process, each source alone in the program scene: "
        << number(comparison.window_s, 0) << " s measured after " << number(comparison.warmup_s, 0)
        << " s of warm-up from its first picture in OBS's output. Glass to glass is from the "
           "sender's capture of a picture to the first OBS output frame showing it (the number "
           "read back from the output); lost are loop numbers never shown between two shown "
           "pictures, which include one for each frame OBS rendered late (lagged): the software "
           "renderer passes over the picture due then, whatever the source did. CPU per shown "
           "picture is that of the threads that came with the source "
           "(the module's worker; the media source's playback, decoding and SRT threads), and "
           "that of the whole process (OBS's rendering with llvmpipe included), divided by the "
           "new pictures in the output. Ratios are to the module via the hub. The floor is the "
           "plug-in's decoder alone on the same stream, recorded from the hub simulator and fed "
           "at the camera's rate, each picture's decode time plus one OBS frame ("
        << number(comparison.frame_interval_ms, 1) << " ms).\n\n";
    if (!comparison.media_settings.empty()) {
        out << "Media source (obs-ffmpeg's `ffmpeg_source`) settings, names read from its "
               "properties: ";
        for (std::size_t k = 0; k < comparison.media_settings.size(); ++k) {
            out << (k == 0 ? "" : "; ") << "`" << comparison.media_settings[k] << "`";
        }
        out << ". srt-sender listens with the same SRT latency the media source asks for.\n\n";
    }
    out << "| way | glass to glass median ms | p95 ms | max ms | pictures shown / lost (OBS "
           "frames lagged) | CPU per shown picture, the source's threads, ms | whole process, ms "
           "| the source's threads, % of one processor |\n";
    out << "|---|---|---|---|---|---|---|---|\n";
    // If the first row has no figures there is nothing to compare with, and the other rows show
    // their values without ratios.
    const WayRow* base = comparison.rows.empty() ? nullptr : &comparison.rows.front();
    auto base_glass = [&](double Summary::*part) {
        return base != nullptr ? glass_part(*base, part) : std::nullopt;
    };
    auto base_cpu = [&](std::optional<double> WayFigures::*part) {
        return base != nullptr ? cpu_part(*base, part) : std::nullopt;
    };
    for (const WayRow& row : comparison.rows) {
        out << "| " << row.way << " | ";
        // Fills the seven cells after the name so that the row keeps the table's eight columns;
        // the error itself follows in the list below.
        if (!row.figures) {
            out << "no figures (below) | — | — | — | — | — | — |\n";
            continue;
        }
        const WayFigures& f = *row.figures;
        out << with_ratio(glass_part(row, &Summary::median), base_glass(&Summary::median)) << " | "
            << with_ratio(glass_part(row, &Summary::p95), base_glass(&Summary::p95)) << " | "
            << with_ratio(glass_part(row, &Summary::max), base_glass(&Summary::max)) << " | "
            << f.shown << " / "
            << (f.lost ? std::to_string(*f.lost) + " (" + std::to_string(f.obs_lagged) + ")"
                       : std::string("—"))
            << " | "
            << with_ratio(f.source_cpu_ms_per_shown, base_cpu(&WayFigures::source_cpu_ms_per_shown),
                          2)
            << " | "
            << with_ratio(f.process_cpu_ms_per_shown,
                          base_cpu(&WayFigures::process_cpu_ms_per_shown), 2)
            << " | "
            << with_ratio(f.source_cpu_percent, base_cpu(&WayFigures::source_cpu_percent), 1)
            << " |\n";
    }
    out << "\n";
    for (const WayRow& row : comparison.rows) {
        out << "- " << row.way << ": " << row.detail;
        if (!row.figures) {
            out << ". No figures: " << row.error << "\n";
            continue;
        }
        const WayFigures& f = *row.figures;
        // Recognises the floor by its place, comparing addresses. It never played in OBS, so it
        // has no threads, output frames or load to report, just pictures and decoding time. A
        // floor that failed was already dealt with above.
        if (&row == &comparison.rows.back()) {
            out << "; " << f.shown << " pictures decoded in " << number(f.window_s, 2) << " s\n";
            continue;
        }
        out << "; " << f.source_threads << " thread(s) came with it"
            << (f.threads_gone > 0 ? " (" + std::to_string(f.threads_gone) + " ended in the window)"
                                   : "")
            << "; output frames unreadable " << f.unread << ", shown without a capture row "
            << f.unmatched << "; OBS frames rendered / lagged " << f.obs_frames << " / "
            << f.obs_lagged << ", " << number(f.render_ms, 1)
            << " ms to render one on average; load " << f.load_before << " → " << f.load_after
            << "\n";
    }
    // Also printed when nothing was tried but there is a reason to give, as when the media source
    // could not be run.
    if (!comparison.tries.empty() || !comparison.lowest.empty()) {
        out << "\nLowest SRT latency: " << comparison.lowest << ".";
        if (!comparison.tries.empty()) {
            out << " Tried (each " << number(comparison.search_window_s, 0)
                << " s, lowest first, stopping at the first that lost none beyond OBS's lagged "
                   "frames):";
        }
        for (const LatencyTry& attempt : comparison.tries) {
            out << " " << attempt.latency_ms << " ms → ";
            if (attempt.figures) {
                out << "glass median "
                    << (attempt.figures->glass_ms ? number(attempt.figures->glass_ms->median)
                                                  : std::string("n/a"))
                    << " ms, " << attempt.figures->shown << " shown, "
                    << attempt.figures->lost.value_or(0) << " lost, OBS lagged "
                    << attempt.figures->obs_lagged << " frames;";
            } else {
                out << "failed: " << attempt.error << ";";
            }
        }
        out << "\n";
    }
    out << "\nLoad average during the comparison: " << comparison.load_start << " at the start, "
        << comparison.load_end << " at the end.\n";
    return out.str();
}

// Makes a source with the same checked settings the comparison uses, for callers outside it. The
// caller owns the returned reference, and here nothing takes the source off the scene when it
// goes, as OnAir does above.
Result<OBSSourceAutoRelease> make_media_source(const std::string& name, int port,
                                               std::uint32_t latency_ms, bool in_program) {
    auto settings = media_settings(srt_url(port, latency_ms));
    if (!settings) {
        return failure(settings.error());
    }
    if (in_program) {
        return obs_harness::Obs::add_source(MEDIA_SOURCE, name.c_str(), settings->settings);
    }
    // Created without being put in a scene, so the caller decides where, if anywhere, it is shown.
    // A null from OBS becomes a failure, so on this path success means a real source.
    OBSSourceAutoRelease source =
        obs_source_create(MEDIA_SOURCE, name.c_str(), settings->settings, nullptr);
    if (!source) {
        return failure(std::string(MEDIA_SOURCE) + " could not be made");
    }
    return source;
}

} // namespace playback_bench
