/*
 * Turns the command line into an Options value and holds the matching help text. parse_options
 * starts from the defaults and hands each argument to apply, which first offers it to the options
 * shared between simulators and then tries phone-sim's own. Bad values come back as failures with
 * a text for the user, not as exceptions. A new option needs a branch in apply, a line in usage
 * and, if it takes no value, an entry in is_switch.
 */
#include "options.hpp"

#include <set>
#include <string_view>
#include <utility>

namespace phone_sim {
namespace {

using media_gen::failure;
using sim_common::Argument;
using sim_common::number;
using sim_common::seconds;
using sim_common::store;

// Both the parsed default and the help text come from this string, so the two cannot drift apart.
constexpr std::string_view DEFAULT_CAMERA = "id=phone-1,name=Phone 1,sound=1";

bool is_switch(std::string_view name) {
    static const std::set<std::string_view> SWITCHES = {
        "--help",        "--no-request",          "--no-stream",
        "--no-identity", "--frame-before-config", "--controls-without-sound-bit"};
    return SWITCHES.contains(name);
}

// "other:ID" or "other:ID:NAME"; the name defaults to the id.
Result<bool> set_identity(Options& options, std::string_view text) {
    constexpr std::string_view OTHER = "other:";
    if (!text.starts_with(OTHER)) {
        return failure("--identity must be other:ID[:NAME], not \"" + std::string(text) + "\"");
    }
    text.remove_prefix(OTHER.size());
    // The first colon splits id from name, so a name may hold colons itself: "other:cam2:Desk:
    // left" gives the id "cam2" and the name "Desk: left". Without a colon, find returns npos and
    // substr takes all that is left. A trailing colon, as in "other:cam2:", gives an empty name
    // and not the default.
    auto colon = text.find(':');
    options.identity = IdentityHeaders::other;
    options.other_id = std::string(text.substr(0, colon));
    options.other_name =
        colon == std::string_view::npos ? options.other_id : std::string(text.substr(colon + 1));
    // Catches "other:" and "other::NAME", which both leave the id empty.
    if (options.other_id.empty()) {
        return failure("--identity needs an id");
    }
    return true;
}

// Reads one argument into `options`; false for a name phone-sim does not know.
Result<bool> apply(Options& options, bool& camera_given, const Argument& argument) {
    // There are three outcomes: an error or true is final and goes straight back, while false
    // means the option is not a shared one and the search goes on below. The error test must come
    // first, since an error holds no value to look at.
    if (auto common = sim_common::apply_simulator_option(options, argument); !common || *common) {
        return common;
    }
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    if (name == "--camera") {
        // exchange sets the flag and returns its old value, so the first --camera passes and a
        // second one fails. options.camera cannot answer this, because it already holds the
        // default.
        if (std::exchange(camera_given, true)) {
            return failure("a phone is one camera: --camera is given twice");
        }
        return store(options.camera, sim_common::parse_camera(value));
    } else if (name == "--identity") {
        return set_identity(options, value);
    } else if (name == "--no-request") {
        options.send_request = false;
    } else if (name == "--no-stream") {
        options.stream_when_admitted = false;
    } else if (name == "--no-identity") {
        // Writes the same field as --identity, so the later of the two on the command line wins.
        options.identity = IdentityHeaders::none;
    } else if (name == "--hello-version") {
        // Takes the full 16-bit range, so that versions other than the default can be sent on
        // purpose.
        return store(options.hello_version,
                     number<std::uint16_t>("--hello-version", value, 0, 65535));
    } else if (name == "--frame-before-config") {
        options.frame_before_config = true;
    } else if (name == "--repeat-seq-after") {
        // Starts at 1 because a frame must have gone out before its seq can be repeated.
        return store(options.repeat_seq_after,
                     number<std::uint64_t>("--repeat-seq-after", value, 1, UINT32_MAX));
    } else if (name == "--silent-after-seconds") {
        // The timed faults are optionals that stay empty unless their option is given, so no
        // number has to stand for "off".
        return store(options.silent_after_seconds, seconds("--silent-after-seconds", value));
    } else if (name == "--close-after-seconds") {
        return store(options.close_after_seconds, seconds("--close-after-seconds", value));
    } else if (name == "--close-reason") {
        // Accepted on its own as well; nothing here ties it to --close-after-seconds.
        options.close_reason = value;
    } else if (name == "--garbage-after-seconds") {
        return store(options.garbage_after_seconds, seconds("--garbage-after-seconds", value));
    } else if (name == "--vanish-mid-frame-after-seconds") {
        return store(options.vanish_mid_frame_after_seconds,
                     seconds("--vanish-mid-frame-after-seconds", value));
    } else if (name == "--controls-without-sound-bit") {
        options.controls_without_sound_bit = true;
    } else {
        // A failure means a known option with a bad value; false leaves the unknown name to
        // read_arguments.
        return false;
    }
    return true;
}

} // namespace

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    // The result is used unchecked, so DEFAULT_CAMERA must stay a text that parse_camera accepts.
    options.camera = *sim_common::parse_camera(DEFAULT_CAMERA);
    // Lives outside Options because it matters just while parsing; the lambda holds it by
    // reference, so it carries over from one argument to the next.
    bool camera_given = false;
    auto read = sim_common::read_arguments(arguments, is_switch, [&](const Argument& argument) {
        return apply(options, camera_given, argument);
    });
    if (!read) {
        return failure(std::move(read).error());
    }
    return options;
}

std::string usage() {
    // A raw literal ends at the first closing parenthesis directly followed by a double quote, so
    // the help text must not contain that pair. Except for the camera, the defaults named in it
    // are typed by hand and have to be changed together with those in Options.
    return R"(usage: phone-sim [options]
Plays the phone camera app on 127.0.0.1 for the plug-in's "Direct to OBS": on
every connection the plug-in opens, it asks to stream with a WebSocket upgrade
request to /local/camera/v1/ingest and, once admitted, streams a synthetic camera.

  --port N                  TCP port (default 14320); 0 picks a free one
  --camera FIELDS           the camera (default )" +
           std::string(DEFAULT_CAMERA) + R"():
)" + sim_common::camera_usage() +
           R"(  --loop-seconds S          length of the pre-encoded loop (default 2), rounded up
                            to whole key-frame intervals
  --capture-log FILE        CSV of every video frame sent:
                            seq,index,capture_us,viewer,epoch,camera
                            (viewer: the number of the connection)
Faults:
  --no-request              take the connection but never ask to stream: send nothing
  --no-stream               once admitted, send nothing; only read the plug-in
  --identity other:ID[:NAME]  the request names another camera (NAME defaults to ID)
  --no-identity             the request names no camera
  --hello-version N         the Hello carries version N instead of 5
  --frame-before-config     a video frame goes out before the StreamConfig
  --repeat-seq-after N      after N video frames, the next repeats the last one's seq
  --silent-after-seconds S  after S seconds nothing more is sent; the connection stays
  --close-after-seconds S   after S seconds the phone closes with code 1000 and
  --close-reason TEXT       this reason (default "the phone stopped streaming")
  --garbage-after-seconds S  after S seconds each connection sends bytes that are no
                            messages (4096 about ten times a second) until the plug-in
                            leaves
  --vanish-mid-frame-after-seconds S  after S seconds the first connection sends half
                            of a video frame and then nothing, holding the connection
                            until the plug-in leaves; later connections stream as usual
  --controls-without-sound-bit  the Controls message does not let the plug-in switch sound

The first line on stdout is "listening on 127.0.0.1:PORT". stderr tells what each
connection does (among it "answer: " and the status line of the plug-in's answer) and every message the plug-in sends. Sound frames flow only while
the plug-in wants sound (SoundWanted).
)";
}

} // namespace phone_sim
