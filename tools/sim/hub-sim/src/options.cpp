/*
 * Reads hub-sim's command line into an Options value and holds the help text. Each argument is
 * offered first to the options shared by the simulators, then to the ingest options, and last to
 * the names handled here, until one of them takes it or fails. Values made of several fields go to
 * parsers of their own, which return a complete setup or an error. The options are only collected:
 * whether a role or clip names an existing camera is not checked while they are read.
 */
#include "options.hpp"

#include <set>

namespace hub_sim {
namespace {

using media_gen::failure;
using sim_common::Argument;
using sim_common::Field;
using sim_common::number;
using sim_common::seconds;
using sim_common::store;

// Reads one argument into `options`; false for a name hub-sim does not know.
Result<bool> apply(Options& options, std::set<std::string>& camera_ids, const Argument& argument) {
    // The condition holds for a failure and for an argument that was taken; both end the search.
    // Only a successful false, meaning the name is unknown there, lets the argument go on to the
    // next group.
    if (auto common = sim_common::apply_simulator_option(options, argument); !common || *common) {
        return common;
    }
    // The same rule applies again, so --ingest-busy ends here, while --role gets a false from this
    // group and goes on to the names below.
    if (auto ingest = apply_ingest_option(options.ingest, argument); !ingest || *ingest) {
        return ingest;
    }
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    if (name == "--camera") {
        auto camera = parse_camera(value);
        if (!camera) {
            return failure(std::move(camera).error());
        }
        // insert reports false in second when the id is already in the set. The set belongs to
        // parse_options and spans the whole command line, so "id=a" in two --camera arguments is
        // refused at the second one. The id is copied into the set before the camera is moved into
        // the list below.
        if (!camera_ids.insert(camera->id).second) {
            return failure("camera id \"" + camera->id + "\" is given twice");
        }
        options.cameras.push_back(std::move(camera).value());
    } else if (name == "--role") {
        auto role = parse_role(value);
        if (!role) {
            return failure(std::move(role).error());
        }
        // Roles are kept in command-line order and may repeat. The camera a role names may also be
        // one that connects later, because listing_json looks it up each time it is called.
        options.roles.push_back(std::move(role).value());
    } else if (name == "--key") {
        options.key = value;
    } else if (name == "--hub-name") {
        options.hub_name = value;
    } else if (name == "--hub-id") {
        options.hub_id = value;
    } else if (name == "--gap-after") {
        // The count is limited to 4294967295 although it is parsed as a 64-bit number; the other
        // frame counts below have the same limits. Because 0 is within the range, it is a real
        // setting and not a way to switch the option off.
        return store(options.gap_after, number<std::uint64_t>("--gap-after", value, 0, UINT32_MAX));
    } else if (name == "--reconfigure-after") {
        return store(options.reconfigure_after,
                     number<std::uint64_t>("--reconfigure-after", value, 0, UINT32_MAX));
    } else if (name == "--stop-after-seconds") {
        return store(options.stop_after_seconds, seconds("--stop-after-seconds", value));
    } else if (name == "--end-watch-after-seconds") {
        return store(options.end_watch_after_seconds, seconds("--end-watch-after-seconds", value));
    } else if (name == "--end-watch-reason") {
        // The text is taken without a length check, unlike the reason of --ingest-refuse, because
        // the help allows a reason too long for a close frame on purpose.
        options.end_watch_reason = value;
    } else if (name == "--drip") {
        // This option has no value to read. Its name must therefore also be in the list of names
        // that parse_options passes to read_arguments.
        options.drip = true;
    } else if (name == "--huge-frame-after") {
        return store(options.huge_frame_after,
                     number<std::uint64_t>("--huge-frame-after", value, 0, UINT32_MAX));
    } else if (name == "--stop-mid-frame-after") {
        return store(options.stop_mid_frame_after,
                     number<std::uint64_t>("--stop-mid-frame-after", value, 0, UINT32_MAX));
    } else if (name == "--clip") {
        auto clip = parse_clip(value);
        if (!clip) {
            return failure(std::move(clip).error());
        }
        // Clips are appended in the order given, and the help promises that replay watches play
        // them in that order, so do not sort or merge them.
        options.clips.push_back(std::move(clip).value());
    } else if (name == "--replay-log") {
        options.replay_log = value;
    } else if (name == "--play-after-seconds") {
        return store(options.play_after_seconds, seconds("--play-after-seconds", value));
    } else if (name == "--next-clip-after-seconds") {
        return store(options.next_clip_after_seconds, seconds("--next-clip-after-seconds", value));
    } else {
        // False reports an unknown name and leaves the answer to the code that called for the
        // argument; options has not been changed for it.
        return false;
    }
    return true;
}

} // namespace

Result<CameraSetup> parse_camera(std::string_view text) {
    CameraSetup camera;
    // The shared parser reads the fields, and the callback adds the one that is hub-sim's own. It
    // answers false for any key but live, and a bad live value comes back as an error. The
    // callback writes into the local camera by reference, so camera has to exist before the call.
    auto common = sim_common::parse_camera(text, [&camera](const Field& field) -> Result<bool> {
        if (field.key != "live") {
            return false;
        }
        return store(camera.live, sim_common::flag("live", field.value));
    });
    if (!common) {
        return failure(std::move(common).error());
    }
    // Only the shared base part is assigned. Members that hub-sim's own type adds keep what the
    // callback has already stored in them, which building a new camera from the parsed value would
    // lose.
    static_cast<sim_common::CameraSetup&>(camera) = std::move(common).value();
    return camera;
}

Result<RoleSetup> parse_role(std::string_view text) {
    // Text that cannot be split into fields is reported together with the whole role text, so the
    // user can tell which of several --role arguments is meant.
    auto fields = sim_common::split_fields(text);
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
            // The camera is optional. Without this field the role stays without a camera, and
            // listing_json shows it with no cameraId and as not live.
            role.camera = field.value;
        } else {
            // An unknown key is an error and is not skipped, so a misspelt "platfrom=P" is
            // reported by its name.
            return failure("unknown role field \"" + field.key + "\"");
        }
    }
    // The test is for empty strings, so it catches a field that was left out as well as one given
    // without a value, such as "day=". These four parts are what find_role compares.
    if (role.meet.empty() || role.day.empty() || role.platform.empty() || role.role.empty()) {
        return failure("a role needs meet, day, platform and role");
    }
    return role;
}

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    // The ids seen so far are needed only while parsing, so they live here and not in Options.
    std::set<std::string> camera_ids;
    // read_arguments gets two callbacks. The first names the options that stand without a value; a
    // switch missing from it would not be known as one. The second applies an argument and
    // captures options and camera_ids by reference, which is fine because both outlive the call.
    auto read = sim_common::read_arguments(
        arguments,
        [](std::string_view name) {
            return name == "--help" || name == "--drip" || is_ingest_switch(name);
        },
        [&](const Argument& argument) { return apply(options, camera_ids, argument); });
    if (!read) {
        return failure(std::move(read).error());
    }
    // With no arguments this returns the defaults of Options, so an empty command line is valid.
    return options;
}

std::string usage() {
    // The help is joined from raw strings and the texts of the shared and ingest parts, so those
    // options are described beside the code that reads them. Each raw string keeps its line breaks
    // and indentation as typed, and the pieces must end and begin so that the columns still line
    // up. Ranges and defaults are written by hand here, so a change in apply or in a default needs
    // the same change in this text.
    return R"(usage: hub-sim [options]
Offers synthetic cameras on 127.0.0.1 the way the meet's hub does: the camera
listing at /local/camera/v1/cameras, live watches at /local/camera/v1/watch,
replay watches (meetId and platformId required) at /local/camera/v1/replay-watch
and camera ingest at /local/camera/v1/ingest.

  --port N                  TCP port (default 1432); 0 picks a free one
  --camera FIELDS           a camera, repeatable:
)" + sim_common::camera_usage("live=0|1 (1)") +
           R"(  --role FIELDS             who holds a role, repeatable:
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
  --end-watch-reason TEXT   the reason of that close (default "the stream ended"); empty:
                            the code alone. Any bytes, of any length: a reason past 123
                            bytes makes a close frame too long for the protocol
  --drip                    live watches write their stream one byte per write
  --huge-frame-after N      after N video frames each live watch announces a binary
                            frame of 2^63 bytes, sends none of it and holds the
                            connection (at most 10 s) until the viewer leaves
  --stop-mid-frame-after N  the first live watch to reach video frame N writes its first
                            half and stops the whole hub-sim (SIGSTOP) until SIGCONT
  --stop-after-seconds S    the hub stops after S seconds (watches get close 1001)

  --clip FIELDS             a clip every replay watch plays, in order, repeatable:
                              camera=ID,from=I,to=J[,speed=P (100)][,task=N (position, from 1)]
                              [,play=0|1 (1)][,cut=S][,end=0|1 (0)][,fault=F][,pad=BYTES (0)]
                            from and to are pictures of the live camera's loop; picture i
                            was captured at 5000000000 + i*1000000/fps us (rounded down).
                            Frames run from the key frame at or before from through to.
                            After Ready: Play; after Done: the next clip. Each wait ends
                            after 30 s, or S s after the last step with cut=S; end=1
                            sends End when the clip's wait ends. pad appends a filler
                            unit of BYTES (8 to 4194304, length prefix included) to
                            every frame. Faults:
                              gap       the frame after from is left out (seqs jump)
                              order     the frame after from has from's capture time
                              after     one more frame, captured after to_us, at the end
                              no-from   from_us is 1 us after from's capture time
                              oversize  filler takes the clip past 50331648 bytes
  --play-after-seconds S    pause between Ready and Play (default 0.5)
  --next-clip-after-seconds S  pause between a clip's end and the next Clip (default 1)
  --replay-log FILE         CSV of replay events: time_us,viewer,event,task with events
                            clip, frames, ready, play, done, end (time on CLOCK_MONOTONIC)

)" + ingest_usage() +
           R"(
The first line on stdout is "listening on 127.0.0.1:PORT". The number burned into
each picture is its index in the loop; stderr names the loop length per camera.
)";
}

} // namespace hub_sim
