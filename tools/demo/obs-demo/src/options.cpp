/*
 * Turns the command line into a checked Options value or an error text. The shared argument reader
 * splits the arguments, asking is_switch() about names and passing each argument to apply(), which
 * checks single values and writes them into the options. Rules that involve several options wait
 * until everything has been read, so the order of the arguments does not matter to them. The first
 * rule broken decides the message.
 */
#include "options.hpp"

#include "sim_common/option_values.hpp"

namespace obs_demo {
namespace {

using media_gen::failure;
using sim_common::Argument;

// "WxH", both even (the pictures are 4:2:0) and within the limits.
Result<Size> size(std::string_view what, std::string_view text) {
    auto parsed = sim_common::picture_size(what, text, 16, 3840, 2160);
    if (!parsed) {
        return failure(std::move(parsed).error());
    }
    // An odd side is refused even when the limits are met: 641x360 fails here, while 642x360
    // passes.
    if (parsed->width % 2 != 0 || parsed->height % 2 != 0) {
        return failure(std::string(what) + " must have an even width and height");
    }
    return Size{parsed->width, parsed->height};
}

// Names the options that stand alone, without a value. These are the same seven whose branches in
// apply() ignore argument.value, so a new switch has to be added in both places.
bool is_switch(std::string_view name) {
    return name == "--help" || name == "--verbose" || name == "--no-sound" || name == "--replay" ||
           name == "--direct" || name == "--send" || name == "--wifi";
}

// Writes one argument into the options, replacing the default or whatever an earlier argument
// stored in the same field. Only the value itself is checked here; whether it fits the other
// options is for parse_options() to decide.
Result<bool> apply(Options& options, const Argument& argument) {
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    if (name == "--help") {
        options.help = true;
    } else if (name == "--verbose") {
        options.verbose = true;
    } else if (name == "--no-sound") {
        options.sound = false;
    } else if (name == "--replay") {
        options.replay = true;
    } else if (name == "--direct") {
        options.direct = true;
    } else if (name == "--send") {
        options.send = true;
    } else if (name == "--wifi") {
        options.wifi = true;
    } else if (name == "--obs-sender") {
        // An empty path is stored without complaint and later counts as not given, which matters
        // only with --send.
        options.obs_sender = value;
    } else if (name == "--png") {
        if (value.empty()) {
            return failure("--png needs a file name");
        }
        options.png = value;
    } else if (name == "--seconds") {
        return sim_common::store(options.seconds,
                                 sim_common::number<std::uint32_t>("--seconds", value, 1, 3600));
    } else if (name == "--codec") {
        // Compared exactly, so "H264" is refused; the text is later passed on unchanged in the
        // camera description for hub-sim.
        if (value != "h264" && value != "hevc") {
            return failure("--codec must be h264 or hevc, not \"" + value + "\"");
        }
        options.codec = value;
    } else if (name == "--size") {
        return sim_common::store(options.size, size("--size", value));
    } else if (name == "--canvas") {
        return sim_common::store(options.canvas, size("--canvas", value));
    } else {
        // Names not handled above are left to the shared code for program paths, which work on the
        // ProgramPaths base of Options. That is how --module and the simulators' paths get in.
        return sim_common::apply_program_path(options, argument);
    }
    return true;
}

} // namespace

// The lambda holds a reference to the local options, so they are filled in place while the
// arguments are being read, and a failure discards them half filled.
Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    auto read = sim_common::read_arguments(
        arguments, is_switch, [&](const Argument& argument) { return apply(options, argument); });
    if (!read) {
        return failure(std::move(read).error());
    }
    // Comes before the rules on required options, so that --help works without --module. A bad
    // value elsewhere on the line has already failed by now.
    if (options.help) {
        return options;
    }
    if (options.module.empty()) {
        return failure("--module is required");
    }
    // Each flag counts as 0 or 1, so --direct with --wifi makes 2 and is refused. None at all is
    // allowed and means the hub's synthetic camera.
    if (int{options.direct} + int{options.replay} + int{options.send} + int{options.wifi} > 1) {
        return failure(
            "--direct, --replay, --send and --wifi each choose what to show: one at most");
    }
    if (options.send && options.obs_sender.empty()) {
        return failure("--send needs --obs-sender");
    }
    if (options.direct && (options.phone_sim.empty() || options.usbmux_sim.empty())) {
        return failure("--direct needs --phone-sim and --usbmux-sim");
    }
    if (options.wifi && options.phone_sim.empty()) {
        return failure("--wifi needs --phone-sim");
    }
    // Only --direct and --wifi do without the hub. --send and --replay therefore need --hub-sim as
    // well, and --send with just --obs-sender passes its own rule above but stops here.
    if (!options.direct && !options.wifi && options.hub_sim.empty()) {
        return failure("--hub-sim is required (or --direct, or --wifi)");
    }
    return options;
}

// The defaults named in this text are typed by hand and have to follow the initializers in
// Options. The text contains bare percent signs, so print it as an argument or with fputs, not as
// a printf pattern.
std::string usage() {
    return "usage: obs-demo --module PATH --hub-sim PATH [options]\n"
           "       obs-demo --module PATH --direct --phone-sim PATH --usbmux-sim PATH [options]\n"
           "       obs-demo --module PATH --send --hub-sim PATH --obs-sender PATH [options]\n"
           "       obs-demo --module PATH --wifi --phone-sim PATH [options]\n"
           "Plays a synthetic camera of the hub simulator through a Brannovale Camera\n"
           "source inside libobs (needs an X display: run it under xvfb-run), prints the\n"
           "source's status and live figures once a second, and saves OBS's output picture.\n"
           "With --direct there is no hub: the camera is a phone simulator plugged into a\n"
           "simulated USB multiplexer, and the source picks it by its camera id.\n"
           "With --wifi the phone simulator is announced by DNS-SD through a private\n"
           "avahi-daemon on the loopback interface (as root), with no hub and no cable.\n"
           "\n"
           "  --module PATH     the built brannovale-camera.so\n"
           "  --hub-sim PATH    the built hub-sim program\n"
           "  --direct          play a phone on a simulated USB cable, without a hub\n"
           "  --wifi            play a phone found on the network by DNS-SD, without a hub\n"
           "  --replay          show the hub's replay clips (100 %, then 25 % speed) in a\n"
           "                    Brannovale Replay source, with a line per Ready, Play and\n"
           "                    Done; the PNG is the last picture held after the last clip\n"
           "  --send            play what another OBS sends: obs-sender, a second headless\n"
           "                    OBS, puts a Send to Brannovale filter on a moving test\n"
           "                    source with a tone; hub-sim relays it to the camera source\n"
           "                    here, and the latency runs from that OBS's picture to this\n"
           "                    one's output\n"
           "  --obs-sender PATH the built obs-sender program (for --send)\n"
           "  --phone-sim PATH  the built phone-sim program (for --direct, --wifi)\n"
           "  --usbmux-sim PATH the built usbmux-sim program (for --direct)\n"
           "  --seconds N       how long to watch (default 10)\n"
           "  --png PATH        where to save the output picture (default demo-output.png)\n"
           "  --codec C         h264 or hevc (default h264)\n"
           "  --size WxH        the camera's picture size (default 640x360)\n"
           "  --canvas WxH      OBS's canvas (default 320x180, small enough for software\n"
           "                    rendering to keep up)\n"
           "  --no-sound        the camera sends no sound\n"
           "  --verbose         show every line of OBS's log, not only the module's\n"
           "\n"
           "Each second: t, the status line, pictures shown (output pictures whose\n"
           "burned-in number changed), their rate, and the glass-to-glass latency (OBS's\n"
           "frame time minus the simulator's capture time of the picture it shows).\n"
           "Exits with 0 when pictures were shown.\n";
}

} // namespace obs_demo
