// playback-bench: measures live playback of the camera source inside libobs
// against hub simulators, and writes the figures as markdown. Needs a display
// (run it through scripts/bench, which uses xvfb-run). Each measurement runs
// from its own run_*.cpp; report.cpp writes the tables.
#include "cable.hpp"
#include "media_gen/media_loop.hpp"
#include "output_watch.hpp"
#include "runs.hpp"
#include "session.hpp"
#include "sim_common/temp_folder.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace playback_bench {
namespace {

// Runs the measurements the options ask for, one after the other in a single libobs session, and
// writes the report when that session has closed. Returns 0 on success, 1 when the set-up or the
// writing of the report fails, and 3 when a requested soak fails or has no result; main uses 2 for
// bad options.
int run(const Options& options) {
    const auto started = std::chrono::steady_clock::now();
    Report report;
    report.date = now_text();
    report.machine = machine_description();
    report.load_start = load_average();
    report.canvas = std::to_string(options.width) + "x" + std::to_string(options.height) + " at " +
                    std::to_string(options.fps) + " fps";
    // With an error code, exists does not throw; a path that cannot be examined counts as no
    // device.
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
    // Set for a sync-only run as well, so it means that the codec measurements were left out
    // rather than that a soak was run.
    report.only_soak = options.soak_only || options.sync_only;
    report.sync_asked = options.sync && !options.soak_only;
    say("machine: " + report.machine);

    // Declared before the multiplexer and the session, so it is destroyed after both, which are
    // given paths inside it.
    sim_common::TempFolder scratch("playback-bench", "/tmp");
    if (options.keep) {
        scratch.keep();
    }
    if (!scratch.made()) {
        std::cerr << "playback-bench: no temporary folder\n";
        return 1;
    }
    // The cable's multiplexer goes into the environment before the module
    // loads, and is stopped only after libobs.
    std::optional<Multiplexer> multiplexer;
    // The reason handed to the comparison when there is no multiplexer. It holds unless a start is
    // attempted and fails, in which case that error replaces it.
    std::string no_cable = "--no-cable";
    if (options.compare && options.cable && !options.soak_only && !options.sync_only) {
        // Hides the outer `started`, the clock reading, within this block; the run time at the end
        // uses the outer one.
        auto started =
            Multiplexer::start(options.usbmux_sim, scratch.path(), std::chrono::seconds(10));
        if (started) {
            multiplexer.emplace(std::move(started).value());
        } else {
            no_cable = started.error();
        }
    }
    // Begins before libobs opens and ends after the block below has closed it, so start-up and
    // shutdown fall within the capture.
    capture_obs_log();
    {
        // Declared first in the block, so it is destroyed last: the output watch goes while the
        // session is still open. The end of the block closes the session before the log notes are
        // collected and while the multiplexer still exists.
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
        // Has to lie under the same "config" folder that ObsSession::open was given above, since
        // this is where the timing logs are looked for.
        one.log_folder = scratch.path() / "config" / "brannovale-camera";
        one.warmup_s = options.warmup_s;
        one.window_s = options.window_s;
        // The figures wrap picture numbers at this length, so it is derived from the same loop
        // length, frame rate and key frame interval as the options give.
        one.loop_pictures =
            media_gen::loop_picture_count(options.loop_seconds, options.fps, options.keyint);
        // Copied once the folders and loop length are set, so the sweep differs from the single
        // camera only in the three fields changed below.
        LiveSetup many = one;
        many.warmup_s = options.sweep_warmup_s;
        many.window_s = options.sweep_window_s;
        many.in_program = options.sweep_rendered;

        // A soak-only or sync-only run loops over an empty list, which leaves report.codecs empty.
        for (const std::string& codec :
             options.soak_only || options.sync_only ? std::vector<std::string>{} : options.codecs) {
            CodecResult result;
            result.label = codec == "h264" ? "H.264" : "HEVC";
            result.camera = camera_spec(options, codec, 1);
            // Anything other than "h264" takes the HEVC label above and the HEVC limit here.
            result.sweep_limit = codec == "h264" ? options.max_h264 : options.max_hevc;
            run_codec(options, scratch.path(), one, many, output, result, report.keep_up);
            report.codecs.push_back(std::move(result));
        }
        if (options.sweep && !options.soak_only && !options.sync_only) {
            media_sweep(options, scratch.path(), report);
        }
        if (options.soak_only || options.sync_only) {
            // With both options set, soak-only is the reason given, in line with the sync rows
            // below, which it also suppresses.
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
    for (std::string& note : stop_obs_log()) {
        report.notes.push_back(std::move(note));
    }
    report.load_end = load_average();
    // Measured from the start of run, so it includes set-up and the closing of libobs as well as
    // the measurements.
    report.run_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::string text = render(report);
    std::cout << "\n" << text;
    std::ofstream file(options.out);
    file << text;
    // Closing flushes what is still buffered, so an error that shows up at that point, such as a
    // full disk, is caught by the check below. The report has already gone to standard output by
    // then.
    file.close();
    if (!file) {
        std::cerr << "playback-bench: could not write " << options.out << "\n";
        return 1;
    }
    std::cout << "\nwritten to " << options.out.string() << "\n";
    if (options.keep) {
        std::cout << "logs kept in " << scratch.path().string() << "\n";
    }
    // Checked last, so a failed soak still leaves a complete report behind. A soak without a
    // result prints its error; otherwise excess latency is named ahead of open descriptors.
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
    auto parsed = playback_bench::parse_options(argc, argv);
    if (!parsed) {
        std::cerr << "playback-bench: " << parsed.error() << "\n" << playback_bench::USAGE;
        // A separate status for bad options, with the usage on standard error; asking for help
        // prints it on standard output and returns 0.
        return 2;
    }
    const playback_bench::Options& options = *parsed;
    if (options.help) {
        std::cout << playback_bench::USAGE;
        return 0;
    }
    // The locals of run, among them the session, the multiplexer and the temporary folder, are
    // destroyed when it returns. That has to happen before std::_Exit, which runs no destructors.
    const int status = playback_bench::run(options);
    // Everything of ours has been released and written by now. The exit-time
    // destructors of the libraries are skipped: libsrt's (loaded with
    // obs-ffmpeg through libavformat) crash the process once it has carried
    // an SRT connection.
    std::cout.flush();
    // std::_Exit does not promise to flush the streams, so both are flushed by hand or the last
    // messages could be lost.
    std::cerr.flush();
    std::_Exit(status);
}
