// Sound in step with pictures: the module via the hub, then OBS's media source.
#include "runs.hpp"

#include "obs_harness/harness.hpp"
#include "sync.hpp"
#include <obs.hpp>

#include <chrono>

namespace playback_bench {

namespace {

// A source in the program scene, taken off when this goes.
class ProgramSource {
  public:
    explicit ProgramSource(OBSSourceAutoRelease source) : source_(std::move(source)) {}
    // The reference in source_ is released only after this body, so the source is still alive
    // while it is removed. source_ is null when no reference could be taken.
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

// Measures one way of playing and adds either a row to report.sync or a line to
// report.sync_errors, so one way failing does not stop the next.
void sync_row(const std::string& way, const Result<OBSSourceAutoRelease>& made,
              const Options& options, OutputWatch& output, Report& report) {
    // Two failures are told apart: an error carries its own text, while a success holding a null
    // source has none and gets a fixed one.
    if (!made || !*made) {
        report.sync_errors.push_back(way + ": " +
                                     (made ? "the source could not be made" : made.error()));
        return;
    }
    say(way + ": sound and pictures, " + std::to_string(static_cast<int>(options.sync_window_s)) +
        " s window");
    // made is const and cannot be moved from, so a second reference is taken for the guard. The
    // guard then removes the source on each return below, while the caller still holds its own
    // reference.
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

} // namespace

// Runs the two ways one after the other. The inner block ends the hub simulator before the SRT
// sender starts, so the two do not share the machine during a window.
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
            // Must be the id the simulator was started with, here "flash", since that is how the
            // source names its camera.
            obs_data_set_string(settings, "camera", camera.id.c_str());
            obs_data_set_bool(settings, "sound", true);
            // Declared after hub, so this reference is released before the simulator is stopped.
            Result<OBSSourceAutoRelease> made =
                obs_harness::Obs::add_source("brannovale_camera", "sync module", settings);
            sync_row("module via the hub", made, options, output, report);
            hub->drain();
        }
    }
    const std::string way =
        "media source over SRT, " + std::to_string(options.sync_srt_latency_ms) + " ms";
    // Checked only after the module's row is done, so a missing plug-in costs just the second row.
    if (std::string why = load_media_source(options); !why.empty()) {
        report.sync_errors.push_back(way + ": not run: " + why);
        return;
    }
    // A new id keeps this sender's camera apart from the hub's; sound and flash stay on from
    // above.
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

} // namespace playback_bench
