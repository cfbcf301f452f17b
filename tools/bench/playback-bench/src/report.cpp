/*
 * Turns the collected figures of one run into a single markdown string; nothing is measured here
 * and the report passed in is only read. Small helpers format a value, a cell or a verdict, the
 * table and section builders put them together, and render lays the sections out in order. A
 * missing optional becomes "n/a", a dash or a failure text in its place, so a failed measurement
 * still leaves a complete report. sweep_line shares the sweep table's helpers, so a progress line
 * and the matching table row agree when both get the same keep_up.
 */
#include "report.hpp"
#include "bench_common/number.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string_view>

namespace playback_bench {
namespace {

using bench_common::number;

// Dereferencing is what selects bench_common's overload; passing the optional on as it is would
// call this function again without end.
std::string number(const std::optional<double>& value, int decimals = 1) {
    return value ? number(*value, decimals) : "n/a";
}

// The bracketed count is the number of pictures behind the three figures, which is why some row
// titles end in "(pictures)". The whole cell collapses to one "n/a" when there is no summary.
std::string triple(const std::optional<Summary>& summary) {
    if (!summary) {
        return "n/a";
    }
    return number(summary->median) + " / " + number(summary->p95) + " / " + number(summary->max) +
           " (" + std::to_string(summary->count) + ")";
}

// Nanoseconds of CPU become milliseconds and are then shared out over the pictures: 540,000,000 ns
// over 180 pictures is 540 ms, so 3 ms each. A cost with no pictures yields nothing rather than a
// division by zero, and the callers then print "n/a".
std::optional<double> cpu_ms_per_picture(const std::optional<DecodeCost>& cost) {
    if (!cost || cost->pictures == 0) {
        return std::nullopt;
    }
    return static_cast<double>(cost->cpu_ns) / 1e6 / static_cast<double>(cost->pictures);
}

// "CPU (wall; pictures)" of a bare decode, or why there is none.
std::string bare_cell(const std::optional<DecodeCost>& cost, const std::string& error) {
    if (!cost) {
        return "failed: " + error;
    }
    // The divisor is raised to at least 1, so a decode that delivered no picture shows its whole
    // wall time here. The CPU figure beside it is "n/a" in that case, because cpu_ms_per_picture
    // refuses a count of zero.
    double wall = static_cast<double>(cost->wall_ns) / 1e6 /
                  static_cast<double>(std::max<std::uint64_t>(cost->pictures, 1));
    return number(cpu_ms_per_picture(cost), 2) + " (" + number(wall, 2) + "; " +
           std::to_string(cost->pictures) + ")";
}

// The worker's cost divided by the bare decode's: 3.6 ms against 3.0 ms gives 1.20, that is, a
// fifth more CPU per picture.
std::string ratio_cell(const std::optional<double>& worker, const std::optional<double>& bare) {
    // Both optionals are tested before the bare one is dereferenced, and a bare cost of zero or
    // less is turned away because it cannot be a divisor.
    if (!bare || !worker || *bare <= 0) {
        return "n/a";
    }
    return number(*worker / *bare, 2);
}

using Cell = std::function<std::string(const CodecResult&, const SingleCamera&)>;

// The index is the position in CodecResult::singles, so these names depend on the order in which
// run_codec goes through its windows. A window that fails there still appends an empty entry,
// which keeps the later positions right. Any index from 2 up gets the last name.
const char* mode(std::size_t k) {
    return k == 0   ? "not rendered"
           : k == 1 ? "in the program"
                    : "not rendered, its processor shared with two bare decodes";
}

// Lays the table out sideways: one column per codec and window, one row per figure. The header and
// each row walk codecs and singles with the same nested loops, and that shared order alone keeps a
// cell under its heading.
void single_table(std::ostringstream& out, const Report& report) {
    // The rate in the corner cell is taken from the first codec and stands for the others too; 30
    // is used when no codec was run.
    out << "| one camera, 1920x1080 at "
        << (report.codecs.empty() ? 30 : report.codecs.front().camera.fps) << " fps |";
    // Counted while the header is written, so that the separator line gets exactly as many cells.
    // Two codecs with three windows each make 6, plus the one for the row names.
    std::size_t columns = 0;
    for (const auto& codec : report.codecs) {
        for (std::size_t k = 0; k < codec.singles.size(); ++k) {
            out << ' ' << codec.label << ", " << mode(k) << " |";
            ++columns;
        }
    }
    out << "\n|---|";
    for (std::size_t k = 0; k < columns; ++k) {
        out << "---|";
    }
    out << '\n';
    // Writes one complete row by asking `cell` for the text of each column. With `rendered_only`,
    // windows in which the source was not rendered get a dash, for figures that need the picture
    // to appear in OBS's output.
    auto row = [&](const std::string& name, const Cell& cell, bool rendered_only = false) {
        out << "| " << name << " |";
        for (const auto& codec : report.codecs) {
            for (const auto& single : codec.singles) {
                // The empty case must come first: both the rendered test and the call to `cell`
                // dereference `single`. Cell functions can therefore rely on a window that was
                // measured.
                std::string text = !single                              ? "failed"
                                   : rendered_only && !single->rendered ? "—"
                                                                        : cell(codec, *single);
                out << ' ' << text << " |";
            }
        }
        out << '\n';
    };
    row("capture → shown, median / p95 / max ms (pictures)",
        [](const CodecResult&, const SingleCamera& s) { return triple(s.capture_to_shown_ms); });
    row("receive → shown, median / p95 / max ms",
        [](const CodecResult&, const SingleCamera& s) { return triple(s.receive_to_shown_ms); });
    row("decode time (decoded − recv), median ms",
        [](const CodecResult&, const SingleCamera& s) { return number(s.decode_ms); });
    row("hold (due − decoded), median ms",
        [](const CodecResult&, const SingleCamera& s) { return number(s.hold_ms); });
    row("capture → shown median − (decode + hold) ms; within half an OBS frame?",
        [](const CodecResult&, const SingleCamera& s) -> std::string {
            // All three figures are needed for the difference; with one missing, neither a gap nor
            // a yes or no can be given.
            if (!s.capture_to_shown_ms || !s.decode_ms || !s.hold_ms) {
                return "n/a";
            }
            // Decode plus hold spans receive to due, so what remains is roughly the transport time
            // plus how late after its due time the picture was shown. It is only roughly that,
            // since medians do not add up exactly.
            double gap = s.capture_to_shown_ms->median - (*s.decode_ms + *s.hold_ms);
            // At 30 frames a second the interval is about 33.3 ms and half of it about 16.7. With
            // a median of 50 ms, decode 8 and hold 35, the gap is 7 and the answer is yes; a
            // median of 65 leaves 22 and gives no. The test works in both directions and includes
            // the limits.
            double half = s.frame_interval_ms / 2;
            return number(gap) + " (" + (gap >= -half && gap <= half ? "yes" : "no") + ", ±" +
                   number(half) + ")";
        });
    row("transport (recv − capture), median ms",
        [](const CodecResult&, const SingleCamera& s) { return number(s.transport_ms); });
    row("capture → OBS frame time of the output, median ms",
        [](const CodecResult&, const SingleCamera& s) { return number(s.frame_time_ms); });
    row("shown − OBS frame time (when the tick ran), median ms",
        [](const CodecResult&, const SingleCamera& s) { return number(s.output_lag_ms, 2); });
    row("shown − due, median / p95 / max ms",
        [](const CodecResult&, const SingleCamera& s) { return triple(s.late_ms); });
    row(
        "glass to glass (OBS output frame − capture), median / p95 / max ms (pictures)",
        [](const CodecResult&, const SingleCamera& s) { return triple(s.glass_ms); }, true);
    // These counts come from reading OBS's output frames, so like the row above they are limited
    // to the rendered window by the trailing `true`.
    row(
        "OBS output: frames / new pictures / loop numbers skipped / unreadable",
        [](const CodecResult&, const SingleCamera& s) {
            return std::to_string(s.output_frames) + " / " + std::to_string(s.output_new) + " / " +
                   std::to_string(s.output_skipped) + " / " + std::to_string(s.output_unread);
        },
        true);
    row("pictures decoded / shown in the window (timing log)",
        [](const CodecResult&, const SingleCamera& s) {
            return std::to_string(s.decoded) + " / " + std::to_string(s.shown);
        });
    row("worker CPU per picture, ms", [](const CodecResult&, const SingleCamera& s) {
        return number(s.worker_cpu_ms_per_picture, 2);
    });
    // Wraps a cell so that windows without a bare decode beside the worker show a dash. A window
    // where that decode was tried and failed has an error text, so it still reaches the inner cell
    // and can say so.
    auto beside_only = [](Cell cell) -> Cell {
        // The inner cell is captured by value because the returned function outlives this call's
        // parameter.
        return [cell](const CodecResult& c, const SingleCamera& s) -> std::string {
            if (!s.beside && s.beside_error.empty()) {
                return "—";
            }
            return cell(c, s);
        };
    };
    row("bare decode on the worker's processor in the same window, CPU per picture, ms (wall "
        "ms; pictures)",
        beside_only([](const CodecResult&, const SingleCamera& s) {
            return bare_cell(s.beside, s.beside_error);
        }));
    // Worker and bare decode are compared within the same window and on the same processor, so
    // both met the same load. The asterisks set the figure in bold, and they surround an "n/a" as
    // well.
    row("**worker ÷ bare decode on its processor**",
        beside_only([](const CodecResult&, const SingleCamera& s) {
            return "**" + ratio_cell(s.worker_cpu_ms_per_picture, cpu_ms_per_picture(s.beside)) +
                   "**";
        }));
    // A measure of how far the row above can be believed: both decodes do the same work, so 1.00
    // means no drift, while 1.10 means that a tenth of difference arises without the worker being
    // involved.
    row("a second bare decode there ÷ the first (what the machine moves between two threads)",
        beside_only([](const CodecResult&, const SingleCamera& s) {
            return ratio_cell(cpu_ms_per_picture(s.beside_twin), cpu_ms_per_picture(s.beside));
        }));
    // This figure belongs to the codec and not to a window, so it is repeated unchanged in each of
    // the codec's columns. The ratio rows below still differ by column, because the worker's own
    // cost does.
    row("bare decode at the camera's rate, after the windows, CPU per picture, ms (wall ms; "
        "pictures)",
        [](const CodecResult& c, const SingleCamera&) { return bare_cell(c.bare, c.bare_error); });
    row("worker ÷ bare decode at the camera's rate, after the windows",
        [](const CodecResult& c, const SingleCamera& s) {
            return ratio_cell(s.worker_cpu_ms_per_picture, cpu_ms_per_picture(c.bare));
        });
    row("bare decode back to back, CPU per picture, ms (wall ms; pictures)",
        [](const CodecResult& c, const SingleCamera&) {
            return bare_cell(c.bare_back_to_back, c.bare_error);
        });
    row("worker ÷ bare decode back to back", [](const CodecResult& c, const SingleCamera& s) {
        return ratio_cell(s.worker_cpu_ms_per_picture, cpu_ms_per_picture(c.bare_back_to_back));
    });
    row("load average before → after the bare decodes",
        [](const CodecResult& c, const SingleCamera&) -> std::string {
            // run_codec fills the load averages in only when it has a recorded stream to decode,
            // so an empty text means that no bare decode was run after the windows.
            if (c.bare_load_before.empty()) {
                return "—";
            }
            return c.bare_load_before + " → " + c.bare_load_after;
        });
    row("worker CPU, % of one processor",
        [](const CodecResult&, const SingleCamera& s) { return number(s.worker_cpu_percent); });
    // The scale is one processor, so several busy threads together can take this above 100.
    row("whole process CPU, % of one processor",
        [](const CodecResult&, const SingleCamera& s) { return number(s.process_cpu_percent); });
    row("OBS average frame render time, ms",
        [](const CodecResult&, const SingleCamera& s) { return number(s.render_ms, 2); });
    row("OBS graphics + llvmpipe threads CPU per frame, ms",
        [](const CodecResult&, const SingleCamera& s) {
            return number(s.graphics_cpu_ms_per_frame, 2);
        });
    row("OBS frames rendered / lagged", [](const CodecResult&, const SingleCamera& s) {
        return std::to_string(s.obs_frames) + " / " + std::to_string(s.obs_lagged);
    });
    row("load average before → after the window", [](const CodecResult&, const SingleCamera& s) {
        return s.load_before + " → " + s.load_after;
    });
    // The reasons for "failed" columns follow only after the last row, since text between the rows
    // would end the markdown table. The leading line break sets each one off as its own paragraph.
    for (const auto& codec : report.codecs) {
        for (const auto& error : codec.single_errors) {
            out << "\n" << codec.label << " one-camera measurement failed: " << error << '\n';
        }
    }
}

// One "not shown/decoded" pair per source in the order of step.sources, for example "0/900, 3/900"
// for two cameras.
std::string per_source(const SweepStep& step) {
    std::string text;
    for (const auto& source : step.sources) {
        text += (text.empty() ? "" : ", ") + std::to_string(source.not_shown) + "/" +
                std::to_string(source.decoded);
    }
    return text;
}

// Sources without a latency summary are passed over, so 0 can also mean that no source in the step
// had one.
double worst_p95(const SweepStep& step) {
    double worst = 0;
    for (const auto& source : step.sources) {
        if (source.capture_to_shown_ms) {
            worst = std::max(worst, source.capture_to_shown_ms->p95);
        }
    }
    return worst;
}

// The tests run from best to worst and the first that holds names the step. "falls behind" and
// "drops" are reached only when both pass tests have failed, and they separate a decoder that is
// too slow from one that keeps pace but loses pictures.
std::string verdict(const CodecResult& codec, const SweepStep& step, double keep_up) {
    double fps = codec.camera.fps;
    if (step.clean(fps, keep_up)) {
        return "no drops";
    }
    if (step.under_one_percent(fps, keep_up)) {
        return "drops < 1 %";
    }
    // With a keep_up of 0.97, a 30 fps stream needs 29.1 pictures a second: a slowest source at
    // 28.5 falls behind, one at 29.4 does not.
    if (step.slowest_rate() < fps * keep_up) {
        return "falls behind";
    }
    return "drops";
}

void sweep_table(std::ostringstream& out, const Report& report, const CodecResult& codec) {
    out << "\n### " << codec.label << "\n\n";
    // With no step there is nothing to tabulate, so the reason takes the table's place. This is
    // also where a run with --no-sweep ends up, as run_codec stores that as the sweep's error.
    if (codec.sweep.empty()) {
        out << "No step measured: " << codec.sweep_error << "\n";
        return;
    }
    out << "| cameras | not shown / decoded, per source | worst drop % | slowest source, "
           "decoded/s | worst capture → shown p95 ms | workers CPU % | process CPU % | OBS "
           "frames / lagged | load before → after | result |\n";
    out << "|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& step : codec.sweep) {
        // The cells must follow the order of the ten headings above; nothing but position ties a
        // value to its title.
        out << "| " << step.cameras << " | " << per_source(step) << " | "
            << number(step.worst_drop_percent(), 2) << " | " << number(step.slowest_rate()) << " | "
            << number(worst_p95(step)) << " | " << number(step.workers_cpu_percent) << " | "
            << number(step.process_cpu_percent) << " | " << step.obs_frames << " / "
            << step.obs_lagged << " | " << step.load_before << " → " << step.load_after << " | "
            << verdict(codec, step, report.keep_up) << " |\n";
    }
    // An error takes precedence over the early stop. When neither is set, the sweep went through
    // all the steps it was asked for, and nothing is added.
    if (!codec.sweep_error.empty()) {
        out << "\nThe sweep ended early: " << codec.sweep_error << "\n";
    } else if (codec.sweep_stopped_early) {
        // The 5 % in this sentence is fixed text that mirrors STOP_DROP_PERCENT in run_codec, so
        // the two have to be changed together.
        out << "\nThe sweep stopped at the first step with 5 % or more not shown or a source "
               "falling behind; more cameras only add load.\n";
    }
}

// The largest N such that every step up to N passes `passes`.
std::size_t largest(const CodecResult& codec, const std::function<bool(const SweepStep&)>& passes) {
    std::size_t best = 0;
    for (const auto& step : codec.sweep) {
        // Stopping at the first failure matters: if 1, 2 and 4 cameras pass but 3 do not, the
        // answer is 2, since a later lucky step does not prove that the smaller one plays. A
        // failing first step, or no steps at all, gives 0.
        if (!passes(step)) {
            break;
        }
        best = step.cameras;
    }
    return best;
}

std::string render_media_sweep(const Report& report) {
    std::ostringstream out;
    out << "\n## OBS's media sources played at once\n\n";
    // The latency quoted for all streams is that of the first sweep, with 0 standing in when there
    // are no sweeps.
    out << "1920x1080 30 fps streams, each from its own srt-sender at an SRT latency of "
        << (report.media_sweeps.empty() ? 0 : report.media_sweeps.front().latency_ms)
        << " ms, each played by one media source (obs-ffmpeg's `ffmpeg_source`, the comparison's "
           "settings) that is active but in no scene, like the module's sources in its sweep. "
           "Pictures presented = distinct pictures the source offered OBS in the window, read by "
           "polling its current frame every 4 ms; missing = the stream's pictures in the window "
           "less those (one allowed for the window's edges). "
        << number(report.sweep_window_s, 0) << " s after " << number(report.sweep_warmup_s, 0)
        << " s of warm-up per step.\n";
    for (const MediaSweep& sweep : report.media_sweeps) {
        out << "\n### " << sweep.label << "\n\n";
        if (!sweep.steps.empty()) {
            out << "| media sources | pictures presented per source | worst missing (%) | "
                   "process, % of one processor | OBS frames lagged | load after | no picture "
                   "dropped |\n";
            out << "|---|---|---|---|---|---|---|\n";
            for (const MediaSweepStep& step : sweep.steps) {
                std::string presented;
                for (std::size_t count : step.presented) {
                    presented += (presented.empty() ? "" : ", ") + std::to_string(count);
                }
                // The expected number is window length times frame rate, so 20 s at 30 fps reads
                // "of about 600". It is approximate because the window's edges need not fall on
                // picture boundaries.
                out << "| " << step.sources << " | " << presented << " of about "
                    << number(step.window_s * step.fps, 0) << " | " << step.worst_missing() << " ("
                    << number(step.worst_missing_percent()) << ") | "
                    << number(step.process_cpu_percent) << " | " << step.obs_lagged << " of "
                    << step.obs_frames << " | " << step.load_after << " | "
                    << (step.clean() ? "yes" : "no") << " |\n";
            }
        }
        // The same rule as in `largest`, for the media sweep's own step type: count up to the
        // first step that is not clean and ignore whatever passes after it.
        std::size_t clean = 0;
        for (const MediaSweepStep& step : sweep.steps) {
            if (!step.clean()) {
                break;
            }
            clean = step.sources;
        }
        out << "\n- Media source " << sweep.label << " 1080p30: " << clean
            << " source(s) with no picture dropped (tried up to " << sweep.limit << ").\n";
        // Written after the result line, so the steps measured before the error still count and
        // are shown.
        if (!sweep.error.empty()) {
            out << "- Stopped: " << sweep.error << "\n";
        }
    }
    return out.str();
}

std::string render_soak(const Report& report) {
    std::ostringstream out;
    out << "\n## Soak\n\n";
    // Returning here is what allows the dereference below; the section then consists of its
    // heading and the reason.
    if (!report.soak) {
        out << "Failed: " << report.soak_error << "\n";
        return out.str();
    }
    const SoakResult& soak = *report.soak;
    out << "One H.264 1920x1080 30 fps camera (hub simulator) in the program scene for "
        << number(soak.seconds, 0) << " s after the warm-up; glass to glass (capture → first "
        << "output frame showing the picture) per " << number(soak.interval_s, 0)
        << " s interval, and this process's resident memory (VmRSS) and open descriptors "
           "(/proc/self/fd) at the end of each. Load average "
        << soak.load_before << " at the start, " << soak.load_after << " at the end; OBS lagged "
        << soak.obs_lagged << " of " << soak.obs_frames << " frames.\n\n";
    for (const SoakInterval& interval : soak.intervals) {
        out << "- " << soak_line(interval) << "\n";
    }
    // Optional, because there may be no growth to state; the line then says "n/a" in place of a
    // number of milliseconds.
    auto growth = soak.growth_ms();
    out << "\n**Soak line:** growth of the median from the first interval to the last "
        << (growth ? number(*growth) + " ms" : std::string("n/a")) << " (limit one OBS frame, "
        << number(soak.frame_interval_ms) << " ms): "
        << (soak.latency_held()       ? "held"
            : soak.latency_exceeded() ? "NOT held, more than one frame"
                                      : "not under one frame: a step of exactly one frame")
        << "; RSS "
        << (soak.start.rss_kb ? number(static_cast<double>(*soak.start.rss_kb) / 1024) : "n/a")
        << " → " << (soak.end.rss_kb ? number(static_cast<double>(*soak.end.rss_kb) / 1024) : "n/a")
        << " MiB; descriptors " << (soak.start.fds ? std::to_string(*soak.start.fds) : "n/a")
        << " → " << (soak.end.fds ? std::to_string(*soak.end.fds) : "n/a") << " ("
        << (soak.descriptors_held() ? "no growth" : "GREW") << ").\n";
    return out.str();
}

} // namespace

// The caller passes the step apart from the codec, which supplies only the label and the frame
// rate for the verdict. run_codec calls this right after storing each step.
std::string sweep_line(const CodecResult& codec, const SweepStep& step, double keep_up) {
    return codec.label + " x" + std::to_string(step.cameras) + ": not shown/decoded " +
           per_source(step) + ", slowest " + number(step.slowest_rate()) + "/s, workers " +
           number(step.workers_cpu_percent) + " %, process " + number(step.process_cpu_percent) +
           " %, load " + step.load_after + ": " + verdict(codec, step, keep_up);
}

// Sections come in a fixed order, and each optional one depends on its own flag or on having
// content, so a run of a single part gives a short report and not a row of empty headings.
std::string render(const Report& report) {
    std::ostringstream out;
    out << "# Live playback measurements\n\n";
    out << "- Run: " << report.date << ", " << number(report.run_s / 60, 1) << " min\n";
    out << "- Machine: " << report.machine << "\n";
    out << "- Load average (1, 5, 15 min) at the start: " << report.load_start
        << "; at the end: " << report.load_end << "\n";
    out << "- OBS canvas " << report.canvas << ", rendered by llvmpipe under Xvfb\n";
    out << "- Decoding: " << report.decoding << "\n";
    // The macro has to be defined by the build as a string. Holding it as a string_view allows the
    // emptiness test and gives both branches below a common type.
    const std::string_view build_type = BRANNOVALE_BUILD_TYPE;
    out << "- Build: " << (build_type.empty() ? "no build type" : build_type)
        << ", the module and this program alike\n";
    if (!report.codecs.empty()) {
        // The first codec's camera describes them all, so the line holds as long as the codecs are
        // run with the same size, rate and key frame spacing.
        const CameraSpec& camera = report.codecs.front().camera;
        out << "- Cameras (hub simulator): " << camera.width << "x" << camera.height << " at "
            << camera.fps << " fps, " << number(camera.bit_rate / 1e6, 1)
            << " Mbit/s, a key frame every " << camera.keyint << " pictures\n";
    }
    // Covers the codecs' tables, the summary and the comparison together. The media sweep, sound
    // and soak sections lie outside it and follow their own flags, so they can appear in a run
    // that skipped all of this.
    if (!report.only_soak) {
        out << "- One camera: " << number(report.window_s, 0) << " s measured after "
            << number(report.warmup_s, 0)
            << " s of warm-up. Several cameras: " << number(report.sweep_window_s, 0) << " s after "
            << number(report.sweep_warmup_s, 0) << " s.\n";
        out << "\n## One camera\n\n";
        // Constant text, not derived from the report. It explains the windows in the order
        // run_codec measures them and the rows single_table prints, so a change to either needs a
        // change here.
        out << "Each codec is measured in three windows on the same simulator: first with the "
               "source in no scene (OBS ticks it and takes its pictures, but never renders them), "
               "then in the program scene, where the software renderer converts every 1080p "
               "picture and the program output is read back, then in no scene again beside two "
               "bare decodes (below). Latencies come from the source's timing log (pictures "
               "received in the window); glass to glass maps the number burned into each new "
               "output picture to the simulator's capture time. When OBS lags (its frames take "
               "longer than a frame interval to render), ticks come late or are skipped and "
               "pictures are passed over: that is OBS's software renderer, not the plug-in. CPU "
               "times come from the threads' and the process's CPU clocks over the window (in "
               "nanoseconds), per picture decoded in the window, shown or not; the bare decode "
               "runs the same stream, recorded from the same simulator, through the same decoder "
               "(same build, same settings) on one thread of this process, each picture released "
               "at once, and counts only its decode calls. In a third window two bare decodes run "
               "beside the worker, each on its own thread with an access unit every frame "
               "interval, and the worker and both are put on the processor the worker was on: on "
               "this shared virtual machine two identical decodes on two processors drift apart "
               "by up to a quarter within one window, while on one processor they meet the same "
               "one (the second decode, held against the first, shows the drift left; the whole "
               "process's CPU leaves both threads out; the worker's wall times there include "
               "waiting for the processor). After the windows the same decoder runs once at the "
               "camera's rate and once back to back, the codec at its fastest with its data kept "
               "in the caches.\n\n"
               "The simulator and OBS share one clock and both run at exactly 30 frames a second, "
               "so "
               "a run has one fixed offset between the pictures' due times and OBS's frames: shown "
               "− "
               "due, and with it the half-frame check, shows that offset (anywhere from about −3 "
               "ms "
               "to one frame interval), and glass to glass hardly varies while no frame is "
               "skipped.\n\n";
        single_table(out, report);

        out << "\n## Cameras played at once\n\n";
        // The sentence in the middle depends on how the sweep was run, because rendering every
        // source adds the software renderer's cost to each step and the figures of the two modes
        // cannot be compared.
        out << "Each camera source watches its own simulator. "
            << (report.sweep_rendered
                    ? "All sources are in the program scene, so the software renderer converts "
                      "every picture. "
                    : "The sources are in no scene: OBS ticks them and takes every picture they "
                      "output, but does not render them (the software renderer here would need "
                      "most "
                      "of a processor per 1080p source, which a GPU does for almost nothing). ")
            << "Not shown = timing log rows without a shown time (thinned, stale or passed over). "
               "A step passes when no source has 1 % or more not shown and every source decodes at "
               "least "
            << number(report.keep_up * 100, 0) << " % of the stream's rate.\n";
        for (const auto& codec : report.codecs) {
            sweep_table(out, report, codec);
        }
        out << "\n## Summary\n\n";
        for (const auto& codec : report.codecs) {
            double fps = codec.camera.fps;
            double keep_up = report.keep_up;
            // Both figures come from the same steps under two limits. If steps 1 to 4 are clean, 5
            // loses under 1 % and 6 loses more, the line says 4 and then 5.
            std::size_t clean =
                largest(codec, [&](const SweepStep& s) { return s.clean(fps, keep_up); });
            std::size_t under = largest(
                codec, [&](const SweepStep& s) { return s.under_one_percent(fps, keep_up); });
            out << "- " << codec.label << " 1080p" << codec.camera.fps << ": " << clean
                << " camera(s) with no picture dropped; " << under
                << " with fewer than 1 % dropped (tried up to " << codec.sweep_limit << ").\n";
        }
        // Either the comparison itself or the reason it was skipped; with neither present, the
        // section is left out altogether.
        if (report.comparison) {
            out << render_comparison(*report.comparison);
        } else if (!report.comparison_skipped.empty()) {
            out << "\n## The module beside OBS's media source\n\nNot run: "
                << report.comparison_skipped << "\n";
        }
    }
    if (report.media_sweep_asked) {
        out << render_media_sweep(report);
    }
    if (report.sync_asked) {
        out << "\n## Sound in step with pictures\n\n";
        out << "One H.264 1920x1080 30 fps camera whose every 30th picture is a white flash, "
               "with a 100 ms tone burst starting at that picture's capture time (the "
               "simulator schedules both on one clock). The flash's first frame in OBS's "
               "program output against the burst's first loud sample in the sound OBS takes "
               "from the source: in OBS's program sound (the first mix, what an output encodes, on "
               "OBS's clock) and in the source's own sound as OBS took it (an audio capture "
               "callback on the source, on the timestamps the source gave OBS). Positive: the "
               "sound comes later.\n\n";
        // Figures and errors are listed one after the other and not as alternatives, so a
        // measurement that succeeded stays visible beside one that failed.
        for (const SyncFigures& figures : report.sync) {
            out << "- " << sync_line(figures) << "\n";
        }
        for (const std::string& error : report.sync_errors) {
            out << "- " << error << "\n";
        }
    }
    // Asked for is not the same as measured: render_soak is also called when the soak could not
    // run, and then prints why.
    if (report.soak_asked) {
        out << render_soak(report);
    }
    if (!report.notes.empty()) {
        out << "\n## Notes\n\n";
        for (const auto& note : report.notes) {
            out << "- " << note << "\n";
        }
    }
    return out.str();
}

} // namespace playback_bench
