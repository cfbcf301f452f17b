/*
 * Turns the command line into an Options whose defaults are already set, so an argument only
 * overrides what it names. parse_options gives read_arguments a callback that tries each argument
 * as a switch, then as a program path, then as an option with a value. The helpers write straight
 * into the Options, sometimes before a value is known to be good; this works because a bad value
 * fails the whole parse and the Options is dropped. Limits are checked one option at a time, and
 * combinations of options are not compared here.
 */
#include "options.hpp"

#include "sim_common/option_values.hpp"

#include <charconv>
#include <set>
#include <string_view>

namespace playback_bench {

// The defaults in this text are typed by hand: change one in Options and it must be changed here
// too. The raw string ends at the first closing parenthesis followed directly by a double quote,
// so the text can't hold that pair.
const char* const USAGE = R"(usage: playback-bench [options]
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
  --obs-ffmpeg PATH     OBS's obs-ffmpeg plug-in (the one libobs finds in its
                        own module folders; scripts/setup gui installs OBS
                        Studio, which ships it)
  --obs-ffmpeg-data DIR its data folder (with --obs-ffmpeg)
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

namespace {

using media_gen::failure;
using media_gen::Result;
using sim_common::Argument;

// The whole text must be the number: "30x", " 30", "+30" and an empty text are refused. An
// unsigned T also refuses "-1", and a number too big for T fails, such as 70000 for the 16-bit
// fps. `out` may be written even on false ("30x" leaves 30 in it), so callers must not use it
// then.
template <class T> bool parse_number(const std::string& text, T& out) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Tells read_arguments which names stand alone, and the callback in parse_options which helper to
// call. A new switch must be added both here and in apply_switch: listed only here it is not
// applied, and handled only there it is never reached.
bool is_switch(std::string_view name) {
    // Built once, on the first call; the views point at literals, which last as long as the
    // program.
    static const std::set<std::string_view> SWITCHES{
        "--help",      "--no-sweep", "--sweep-rendered", "--no-sync",         "--sync-only",
        "--soak-only", "--keep",     "--no-compare",     "--no-media-source", "--no-cable"};
    return SWITCHES.count(name) != 0;
}

// Stores a switch; false for a name that is none.
bool apply_switch(Options& options, const std::string& name) {
    // Each branch sets a fixed value, so repeating a switch or changing the order of switches
    // makes no difference.
    if (name == "--help") {
        options.help = true;
    } else if (name == "--no-sweep") {
        options.sweep = false;
    } else if (name == "--sweep-rendered") {
        options.sweep_rendered = true;
    } else if (name == "--no-sync") {
        options.sync = false;
    } else if (name == "--sync-only") {
        options.sync_only = true;
    } else if (name == "--soak-only") {
        options.soak_only = true;
    } else if (name == "--keep") {
        options.keep = true;
    } else if (name == "--no-compare") {
        options.compare = false;
    } else if (name == "--no-media-source") {
        options.media_source = false;
    } else if (name == "--no-cable") {
        options.cable = false;
    } else {
        return false;
    }
    return true;
}

// A comma-separated list, each item checked by `take`.
template <class Take> bool each_item(const std::string& value, Take take) {
    bool ok = true;
    std::size_t from = 0;
    // `from` may equal the size: after the trailing comma of "20," one more, empty item is taken.
    // An empty value likewise gives one empty item, so `take` decides whether empty items pass.
    while (from <= value.size()) {
        auto comma = value.find(',', from);
        // `take` stands before `ok` so that it runs for every item even after a bad one. Without a
        // comma the length is huge, and substr cuts it to the rest of the text.
        ok = take(value.substr(from, comma - from)) && ok;
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return ok;
}

// Stores an option's value: true when it was good, false when it was not;
// none for a name that takes no value.
std::optional<bool> apply_value(Options& options, const std::string& name,
                                const std::string& value) {
    // The plain path options are stored as given; nothing here looks whether the file or folder
    // exists.
    if (name == "--out") {
        options.out = value;
    } else if (name == "--srt-sender") {
        options.srt_sender = value;
    } else if (name == "--obs-ffmpeg") {
        options.obs_ffmpeg = value;
    } else if (name == "--obs-ffmpeg-data") {
        options.obs_ffmpeg_data = value;
    } else if (name == "--sync-window") {
        // The number is stored first and its range tested after, here and in the branches below;
        // when parsing fails, the && skips the range test.
        return parse_number(value, options.sync_window_s) && options.sync_window_s >= 5;
    } else if (name == "--sync-srt-latency") {
        return parse_number(value, options.sync_srt_latency_ms) &&
               options.sync_srt_latency_ms <= 10'000;
    } else if (name == "--soak") {
        // Parsed into a local because soak_s is optional: holding a value is what marks a soak as
        // asked for. The range runs from 10 s to 86,400 s, which is a day.
        double seconds = 0;
        const bool ok = parse_number(value, seconds) && seconds >= 10 && seconds <= 86'400;
        options.soak_s = seconds;
        return ok;
    } else if (name == "--search-window") {
        return parse_number(value, options.search_window_s) && options.search_window_s > 0;
    } else if (name == "--srt-latencies") {
        // A given list replaces the default one instead of adding to it, and a repeated option
        // replaces the earlier list. Order and duplicates are kept. "20,,40" is refused, since its
        // middle item is no number.
        options.srt_latencies.clear();
        return each_item(value, [&](const std::string& item) {
            std::uint32_t latency = 0;
            const bool ok = parse_number(item, latency) && latency <= 10'000;
            options.srt_latencies.push_back(latency);
            return ok;
        });
    } else if (name == "--codecs") {
        // Names are matched exactly, in lower case: "H264" is refused, and so is an empty item.
        options.codecs.clear();
        return each_item(value, [&](const std::string& codec) {
            options.codecs.push_back(codec);
            return codec == "h264" || codec == "hevc";
        });
    } else if (name == "--canvas") {
        auto canvas = sim_common::picture_size(name, value, 16, UINT32_MAX, UINT32_MAX);
        // A refused size leaves 0 by 0, but the false returned next ends the parse.
        options.width = canvas ? canvas->width : 0;
        options.height = canvas ? canvas->height : 0;
        return canvas.has_value();
    } else if (name == "--warmup") {
        // A warm-up may be 0, which means no wait, while a window must be longer than 0 to have
        // something to measure.
        return parse_number(value, options.warmup_s) && options.warmup_s >= 0;
    } else if (name == "--window") {
        return parse_number(value, options.window_s) && options.window_s > 0;
    } else if (name == "--sweep-warmup") {
        return parse_number(value, options.sweep_warmup_s) && options.sweep_warmup_s >= 0;
    } else if (name == "--sweep-window") {
        return parse_number(value, options.sweep_window_s) && options.sweep_window_s > 0;
    } else if (name == "--max-h264") {
        // 0 is refused for the three maxima.
        return parse_number(value, options.max_h264) && options.max_h264 >= 1;
    } else if (name == "--max-hevc") {
        return parse_number(value, options.max_hevc) && options.max_hevc >= 1;
    } else if (name == "--max-media") {
        return parse_number(value, options.max_media) && options.max_media >= 1;
    } else if (name == "--fps") {
        return parse_number(value, options.fps) && (options.fps == 30 || options.fps == 60);
    } else if (name == "--bitrate") {
        return parse_number(value, options.bit_rate) && options.bit_rate > 0;
    } else if (name == "--keyint") {
        return parse_number(value, options.keyint) && options.keyint > 0;
    } else {
        // Kept apart from false, so that parse_options can tell a name it does not know from a
        // known name with a bad value.
        return std::nullopt;
    }
    // Reached by the branches that only store a path; the others return their own check.
    return true;
}

} // namespace

// argc must be at least 1, as the program name is skipped. The first problem found is returned as
// a failure, and no half-filled Options gets out.
Result<Options> parse_options(int argc, char** argv) {
    Options options;
    auto read = sim_common::read_arguments(
        std::vector<std::string>(argv + 1, argv + argc), is_switch,
        [&](const Argument& argument) -> Result<bool> {
            // Switches are settled here and never reach the value helpers below.
            if (is_switch(argument.name)) {
                return apply_switch(options, argument.name);
            }
            // Returns on an error or when the argument was a program path and is now stored. Only
            // a success holding false, meaning it was no such path, goes on to apply_value.
            if (auto path = sim_common::apply_program_path(options, argument); !path || *path) {
                return path;
            }
            auto good = apply_value(options, argument.name, argument.value);
            // False tells read_arguments that nobody took the name; it is not reported as a bad
            // value.
            if (!good) {
                return false;
            }
            if (!*good) {
                // For example "bad value for --fps: 25", as only 30 and 60 pass.
                return failure("bad value for " + argument.name + ": " + argument.value);
            }
            return true;
        });
    if (!read) {
        return failure(std::move(read).error());
    }
    return options;
}

} // namespace playback_bench
