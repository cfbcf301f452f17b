#include "options.hpp"

#include <charconv>

namespace obs_demo {
namespace {

using media_gen::failure;

Result<std::uint32_t> number(std::string_view what, std::string_view text, std::uint32_t low,
                             std::uint32_t high) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return failure(std::string(what) + " must be a number from " + std::to_string(low) +
                       " to " + std::to_string(high) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

// "WxH", both even (the pictures are 4:2:0) and within the limits.
Result<Size> size(std::string_view what, std::string_view text) {
    auto x = text.find('x');
    if (x == std::string_view::npos) {
        return failure(std::string(what) + " must be WIDTHxHEIGHT, not \"" + std::string(text) +
                       "\"");
    }
    auto width = number(what, text.substr(0, x), 16, 3840);
    if (!width) {
        return failure(std::move(width).error());
    }
    auto height = number(what, text.substr(x + 1), 16, 2160);
    if (!height) {
        return failure(std::move(height).error());
    }
    if (*width % 2 != 0 || *height % 2 != 0) {
        return failure(std::string(what) + " must have an even width and height");
    }
    return Size{*width, *height};
}

} // namespace

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        bool inline_value = false;
        if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inline_value = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (name == "--no-sound") {
            options.sound = false;
            continue;
        }
        if (name == "--replay") {
            options.replay = true;
            continue;
        }
        if (name == "--direct") {
            options.direct = true;
            continue;
        }
        if (name == "--send") {
            options.send = true;
            continue;
        }
        if (name == "--wifi") {
            options.wifi = true;
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= arguments.size()) {
                return failure(name + " needs a value");
            }
            value = arguments[++i];
        }
        if (name == "--module") {
            options.module = value;
        } else if (name == "--hub-sim") {
            options.hub_sim = value;
        } else if (name == "--phone-sim") {
            options.phone_sim = value;
        } else if (name == "--usbmux-sim") {
            options.usbmux_sim = value;
        } else if (name == "--obs-sender") {
            options.obs_sender = value;
        } else if (name == "--png") {
            if (value.empty()) {
                return failure("--png needs a file name");
            }
            options.png = value;
        } else if (name == "--seconds") {
            auto seconds = number("--seconds", value, 1, 3600);
            if (!seconds) {
                return failure(std::move(seconds).error());
            }
            options.seconds = *seconds;
        } else if (name == "--codec") {
            if (value != "h264" && value != "hevc") {
                return failure("--codec must be h264 or hevc, not \"" + value + "\"");
            }
            options.codec = value;
        } else if (name == "--size") {
            auto parsed = size("--size", value);
            if (!parsed) {
                return failure(std::move(parsed).error());
            }
            options.size = *parsed;
        } else if (name == "--canvas") {
            auto parsed = size("--canvas", value);
            if (!parsed) {
                return failure(std::move(parsed).error());
            }
            options.canvas = *parsed;
        } else {
            return failure("unknown option " + name);
        }
    }
    if (options.help) {
        return options;
    }
    if (options.module.empty()) {
        return failure("--module is required");
    }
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
    if (!options.direct && !options.wifi && options.hub_sim.empty()) {
        return failure("--hub-sim is required (or --direct, or --wifi)");
    }
    return options;
}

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
