/*
 * Turns the command line into Options and stops at the first error with a text for the user.
 * parse_options separates names from values and hands the lists for --camera and --role to
 * parse_camera and parse_role. Both of these cut their text with split_fields and then check each
 * field by its key. Numbers, times and switches go through small checkers that return a Result,
 * and TAKE passes a failure on to the caller. Options that are not given keep the defaults of
 * their types.
 */
#include "options.hpp"

#include <charconv>
#include <cmath>
#include <set>

namespace hub_sim {
namespace {

using media_gen::failure;

// One key and its value, with the quotes around the value already removed.
struct Field {
    std::string key;
    std::string value;
};

// Splits "k=v,k=\"v, with comma\"" into fields.
Result<std::vector<Field>> split_fields(std::string_view text) {
    std::vector<Field> fields;
    std::string part;
    // True between two quotes, where a comma belongs to the value and does not end the field.
    bool quoted = false;
    // Ends the field collected so far and stores it. It runs at each comma outside quotes and once
    // more after the loop, since no comma follows the last field.
    auto finish = [&]() -> Result<bool> {
        // Empty parts are skipped, so a doubled or trailing comma does no harm: a=1,,b=2, gives
        // two fields.
        if (part.empty()) {
            return true;
        }
        auto equals = part.find('=');
        // Only the first equals sign separates, so a value may contain more of them. A part that
        // starts with one has no key and is refused.
        if (equals == std::string::npos || equals == 0) {
            return failure("\"" + part + "\" is not key=value");
        }
        std::string value = part.substr(equals + 1);
        // Quotes are removed only when they enclose the whole value: name="Hall, B" gives Hall, B,
        // but a quote in the middle stays. The size check stops a single quote from counting as
        // both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        fields.push_back(Field{part.substr(0, equals), std::move(value)});
        part.clear();
        return true;
    };
    for (char c : text) {
        // The quote also goes into the part, because finish needs to see it to remove the pair.
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            if (auto done = finish(); !done) {
                return failure(std::move(done).error());
            }
            continue;
        }
        part.push_back(c);
    }
    // An open quote would have swallowed all the commas after it, so this is reported before the
    // last part is stored.
    if (quoted) {
        return failure("a quote is not closed");
    }
    if (auto done = finish(); !done) {
        return failure(std::move(done).error());
    }
    return fields;
}

// Reads a whole number of type T between low and high, both included. The type itself is a limit
// too: 70000 does not fit in 16 bits and fails before the range is compared.
template <class T> Result<T> number(std::string_view what, std::string_view text, T low, T high) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be reached, so 30x is refused although it begins with a number. Empty text, a
    // leading plus sign and spaces fail as well.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return failure(std::string(what) + " must be a number from " + std::to_string(low) +
                       " to " + std::to_string(high) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

// Fractions such as 0.5 are allowed, and so is zero. The check for a finite value is needed
// because from_chars also accepts inf and nan.
Result<double> seconds(std::string_view what, std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0) {
        return failure(std::string(what) + " must be a number of seconds, not \"" +
                       std::string(text) + "\"");
    }
    return value;
}

// Takes exactly 1 or 0; words such as true or yes are refused.
Result<bool> flag(std::string_view what, std::string_view text) {
    if (text == "1") {
        return true;
    }
    if (text == "0") {
        return false;
    }
    return failure(std::string(what) + " must be 0 or 1");
}

// Assigns the value of a Result, or returns its failure from the function around it, so it only
// works in functions that return a Result. The target is left alone on failure. The expression is
// evaluated once, and the loop that runs once makes the macro a single statement that fits in an
// if branch.
#define TAKE(target, expression)                                                                   \
    do {                                                                                           \
        auto taken = (expression);                                                                 \
        if (!taken) {                                                                              \
            return failure(std::move(taken).error());                                              \
        }                                                                                          \
        target = *taken;                                                                           \
    } while (false)

// Splits at the first x, so 640x360 gives 640 and 360, while 640x360x2 fails because 360x2 is not
// a number. The width may already be stored when the height fails; parse_camera then drops the
// whole camera.
Result<bool> set_size(CameraSetup& camera, std::string_view text) {
    auto x = text.find('x');
    if (x == std::string_view::npos) {
        return failure("size must be WIDTHxHEIGHT, not \"" + std::string(text) + "\"");
    }
    TAKE(camera.width, number<std::uint16_t>("the width", text.substr(0, x), 16, 4096));
    TAKE(camera.height, number<std::uint16_t>("the height", text.substr(x + 1), 16, 4096));
    // Checked after the range, so 641x360 gets this message and not the one about limits.
    if (camera.width % 2 != 0 || camera.height % 2 != 0) {
        return failure("a picture size must be even");
    }
    return true;
}

} // namespace

// Fields may come in any order, and a repeated one replaces the earlier value. Checks that depend
// on several fields therefore wait until the loop is done.
Result<CameraSetup> parse_camera(std::string_view text) {
    auto fields = split_fields(text);
    if (!fields) {
        return failure("camera \"" + std::string(text) + "\": " + fields.error());
    }
    CameraSetup camera;
    // Records that the name field was there at all, so an empty name given on purpose is kept and
    // not replaced by the id.
    bool named = false;
    for (const Field& field : *fields) {
        const std::string& value = field.value;
        if (field.key == "id") {
            camera.id = value;
        } else if (field.key == "name") {
            camera.name = value;
            named = true;
        } else if (field.key == "codec") {
            if (value == "h264") {
                camera.codec = media_gen::VideoCodec::h264;
            } else if (value == "hevc") {
                camera.codec = media_gen::VideoCodec::hevc;
            } else {
                return failure("codec must be h264 or hevc, not \"" + value + "\"");
            }
        } else if (field.key == "size") {
            if (auto set = set_size(camera, value); !set) {
                return failure(std::move(set).error());
            }
        } else if (field.key == "fps") {
            TAKE(camera.fps, number<std::uint16_t>("fps", value, 1, 240));
        } else if (field.key == "bitrate") {
            TAKE(camera.bit_rate, number<std::uint32_t>("bitrate", value, 10'000, 200'000'000));
        } else if (field.key == "keyint") {
            TAKE(camera.keyint, number<std::uint32_t>("keyint", value, 1, 10'000));
        } else if (field.key == "sound") {
            TAKE(camera.sound, flag("sound", value));
        } else if (field.key == "channels") {
            TAKE(camera.channels, number<std::uint8_t>("channels", value, 1, 2));
        } else if (field.key == "live") {
            TAKE(camera.live, flag("live", value));
        } else {
            return failure("unknown camera field \"" + field.key + "\"");
        }
    }
    if (camera.id.empty()) {
        return failure("a camera needs an id");
    }
    if (!named) {
        camera.name = camera.id;
    }
    // Zero means not given, as the field itself accepts nothing below 1. The frame rate makes a
    // key frame each second: fps=25 gives an interval of 25. This has to follow the loop, since
    // fps may come after other fields.
    if (camera.keyint == 0) {
        camera.keyint = camera.fps;
    }
    return camera;
}

// Only the camera may be left out, which describes a role that nobody's camera fills. Whether a
// named camera exists is not checked, so --role may come before or after --camera.
Result<RoleSetup> parse_role(std::string_view text) {
    auto fields = split_fields(text);
    if (!fields) {
        return failure("role \"" + std::string(text) + "\": " + fields.error());
    }
    RoleSetup role;
    for (const Field& field : *fields) {
        if (field.key == "meet") {
            role.meet = field.value;
        } else if (field.key == "day") {
            role.day = field.value;
        } else if (field.key == "platform") {
            role.platform = field.value;
        } else if (field.key == "role") {
            role.role = field.value;
        } else if (field.key == "camera") {
            role.camera = field.value;
        } else {
            return failure("unknown role field \"" + field.key + "\"");
        }
    }
    // An empty value counts as missing, so meet= is refused like a role without that field.
    if (role.meet.empty() || role.day.empty() || role.platform.empty() || role.role.empty()) {
        return failure("a role needs meet, day, platform and role");
    }
    return role;
}

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    std::set<std::string> camera_ids;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inline_value;
        // Cuts at the first equals sign only: --camera=id=c1,fps=30 becomes the name --camera and
        // the value id=c1,fps=30.
        if (auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inline_value = name.substr(equals + 1);
            name.resize(equals);
        }
        // Parsing goes on after this, so a mistake in another argument is still reported, and main
        // then prints the error and not just the help.
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (!name.starts_with("--")) {
            return failure("unexpected argument \"" + name + "\"");
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < arguments.size()) {
            // The next argument is used whatever it looks like, even if it starts with two dashes,
            // and the increment keeps the loop from reading it again as an option.
            value = arguments[++i];
        } else {
            return failure(name + " needs a value");
        }
        if (name == "--port") {
            // Zero is allowed and asks for a free port.
            TAKE(options.port, number<std::uint16_t>("--port", value, 0, 65535));
        } else if (name == "--camera") {
            CameraSetup camera;
            TAKE(camera, parse_camera(value));
            // Ids must be unique because lookups such as find_feed return the first match, which
            // would hide a second camera with the same id.
            if (!camera_ids.insert(camera.id).second) {
                return failure("camera id \"" + camera.id + "\" is given twice");
            }
            options.cameras.push_back(std::move(camera));
        } else if (name == "--role") {
            RoleSetup role;
            TAKE(role, parse_role(value));
            options.roles.push_back(std::move(role));
        } else if (name == "--key") {
            options.key = value;
        } else if (name == "--hub-name") {
            options.hub_name = value;
        } else if (name == "--hub-id") {
            options.hub_id = value;
        } else if (name == "--loop-seconds") {
            TAKE(options.loop_seconds, seconds("--loop-seconds", value));
        } else if (name == "--capture-log") {
            options.capture_log = value;
        } else if (name == "--gap-after") {
            // The limit is the largest 32-bit number, although the value is parsed as 64 bits; the
            // --reconfigure-after option has the same one.
            TAKE(options.gap_after, number<std::uint64_t>("--gap-after", value, 0, UINT32_MAX));
        } else if (name == "--reconfigure-after") {
            TAKE(options.reconfigure_after,
                 number<std::uint64_t>("--reconfigure-after", value, 0, UINT32_MAX));
        } else if (name == "--stop-after-seconds") {
            TAKE(options.stop_after_seconds, seconds("--stop-after-seconds", value));
        } else if (name == "--end-watch-after-seconds") {
            TAKE(options.end_watch_after_seconds, seconds("--end-watch-after-seconds", value));
        } else {
            return failure("unknown option " + name);
        }
    }
    return options;
}

#undef TAKE

// main prints this to stdout for --help and to stderr after an error. The names, ranges and
// defaults in the text are written by hand, so a change to the parser or to the defaults has to be
// repeated here.
std::string usage() {
    return R"(usage: hub-sim [options]
Offers synthetic cameras on 127.0.0.1 the way the meet's hub does: the camera
listing at /local/camera/v1/cameras and live watches at /local/camera/v1/watch.

  --port N                  TCP port (default 1432); 0 picks a free one
  --camera FIELDS           a camera, repeatable:
                              id=ID (required), name=TEXT (default the id),
                              codec=h264|hevc, size=WxH (640x360), fps=N (30),
                              bitrate=BPS (1500000), keyint=N (fps), sound=0|1 (0),
                              channels=1|2 (2), live=0|1 (1)
  --role FIELDS             who holds a role, repeatable:
                              meet=M,day=D,platform=P,role=main|replay|roaming[,camera=ID]
  --key SECRET              ask for the x-brannovale-camera-key header
  --hub-name NAME           the brannovale-hub header (default hub-sim)
  --hub-id ID               the brannovale-hub-id header (default hub-sim-1)
  --loop-seconds S          length of the pre-encoded loop (default 2), rounded up
                            to whole key-frame intervals
  --capture-log FILE        CSV of every video frame sent:
                            seq,index,capture_us,viewer,epoch,camera
  --gap-after N             each watch drops its video frame N (seq N is skipped), once
  --reconfigure-after N     each watch sends a new StreamConfig (new epoch, half the
                            size) after N video frames, once
  --end-watch-after-seconds S  each watch ends with close 1000 after S seconds
  --stop-after-seconds S    the hub stops after S seconds (watches get close 1001)

The first line on stdout is "listening on 127.0.0.1:PORT". The number burned into
each picture is its index in the loop; stderr names the loop length per camera.
)";
}

} // namespace hub_sim
