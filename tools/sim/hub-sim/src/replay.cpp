/*
 * Plays a fixed script of clips to one viewer. For each clip, send_clip() sends the clip message,
 * a StreamConfig and the frames without pacing them; play() then waits for Ready, sends Play,
 * waits for Done and sends End, where the clip's setup can leave out Play and End. Reading is done
 * in wait(), so what the viewer says while frames go out is looked at only afterwards. Once the
 * watch is over the steps return false or Waited::over, and run() stops there.
 */
#include "replay.hpp"

#include "filler.hpp"
#include "viewer_link.hpp"

#include "sim_common/close_frame.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/wire.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;
using camera_protocol::now_us;

constexpr std::uint64_t LONGEST_WAIT_US = 100'000; // between looks at the stop flag
// How long a clip waits for the viewer's Ready or Done when it has no cut.
constexpr std::uint64_t REPLY_WAIT_US = 30'000'000;
// As a deadline this lies beyond any time the clock reaches, so such a wait ends only with the
// watch.
constexpr std::uint64_t FOREVER = std::numeric_limits<std::uint64_t>::max();

// Drops any fraction of a microsecond; 0.5 s gives 500000. The value must not be negative, as the
// result is unsigned.
std::uint64_t micros(double seconds) {
    return static_cast<std::uint64_t>(seconds * 1e6);
}

class ReplaySession {
  public:
    ReplaySession(camera_protocol::Socket& socket, std::uint64_t viewer,
                  const ReplayContext& context)
        : link_(socket, viewer, context.log), context_(context) {}

    // Plays the script, then idles until the viewer leaves or the hub stops.
    void run();
    void close(std::uint16_t code, std::string_view reason) { link_.close(code, reason); }

  private:
    enum class Awaited { nothing, ready, done };
    // After got or timed_out the watch goes on; after over nothing more may be sent.
    enum class Waited { got, timed_out, over };

    // False once the watch is over (the viewer left, a write failed, the hub stops).
    bool play(const ScriptedClip& clip);
    bool send_clip(const ScriptedClip& clip);
    // Reads the viewer until `until_us` or, when something is awaited, its
    // message for `task`. Closes the watch with 1001 when the hub stops.
    Waited wait(std::uint64_t until_us, Awaited awaited, std::uint32_t task);
    bool stopping();
    void event(std::string_view name, std::uint32_t task, const std::string& detail = {});

    ViewerLink link_;
    // Held by reference, so the caller's context must outlive the session.
    const ReplayContext& context_;
    // Kept between frames so that its memory can be used again.
    std::vector<std::uint8_t> padded_;
};

void ReplaySession::event(std::string_view name, std::uint32_t task, const std::string& detail) {
    // The replay log is optional and takes no detail; the hub's own log gets the whole line either
    // way.
    if (context_.replay_log != nullptr) {
        context_.replay_log->event(link_.viewer(), name, task);
    }
    link_.log(std::string(name) + " task=" + std::to_string(task) + detail);
}

// Closes the link itself when the flag is set, so a caller that gets true only has to return.
bool ReplaySession::stopping() {
    if (!context_.stopping.load()) {
        return false;
    }
    close(sim_common::CLOSE_GOING_AWAY, "hub-sim is stopping");
    return true;
}

ReplaySession::Waited ReplaySession::wait(std::uint64_t until_us, Awaited awaited,
                                          std::uint32_t task) {
    while (true) {
        if (stopping()) {
            return Waited::over;
        }
        const std::uint64_t now = now_us();
        if (now >= until_us) {
            return Waited::timed_out;
        }
        // Waits in slices: with 250 ms left, the turns wait at most 100, 100 and 50 ms, and the
        // stop flag is looked at before each. The subtraction cannot wrap, because a deadline that
        // has passed returned above.
        if (!link_.readable_within(std::min(until_us - now, LONGEST_WAIT_US))) {
            continue;
        }
        ViewerLink::Read read = link_.read();
        if (read.ended) {
            return Waited::over;
        }
        // Nothing to act on, but the viewer is still there, so the wait goes on with the same
        // deadline.
        if (!read.message) {
            continue;
        }
        if (const auto* ready = read.message->get_if<wire::Ready>()) {
            // Both the kind and the task must match, so a late answer to an earlier clip cannot
            // move the current one on. A message that comes too early, such as Done while Ready is
            // awaited, is dropped and not kept for later.
            if (awaited == Awaited::ready && ready->task == task) {
                event("ready", task);
                return Waited::got;
            }
            link_.log("Ready task=" + std::to_string(ready->task) + " ignored");
        } else if (const auto* done = read.message->get_if<wire::Done>()) {
            if (awaited == Awaited::done && done->task == task) {
                event("done", task);
                return Waited::got;
            }
            link_.log("Done task=" + std::to_string(done->task) + " ignored");
        } else {
            link_.log("Sound ignored on a replay watch");
        }
    }
}

bool ReplaySession::send_clip(const ScriptedClip& clip) {
    const ClipPlan& plan = clip.plan;
    const media_gen::VideoLoop& loop = clip.feed->media.video;
    const std::uint32_t task = plan.clip.task;
    if (!link_.send_encoded(plan.clip)) {
        return false;
    }
    event("clip", task,
          ", " + clip.feed->camera.id + " pictures " + std::to_string(plan.setup.from) + "-" +
              std::to_string(plan.setup.to) + ", from_us " + std::to_string(plan.clip.from_us) +
              ", to_us " + std::to_string(plan.clip.to_us) + ", speed " +
              std::to_string(plan.clip.speed) + ", fault " +
              std::string(fault_name(plan.setup.fault)));

    wire::StreamConfig config;
    // The task number is the epoch of this config and of the frames below, which ties them to
    // their clip.
    config.epoch = task;
    config.codec = loop.settings.codec;
    config.width = loop.settings.width;
    config.height = loop.settings.height;
    config.fps = loop.settings.fps;
    config.record = loop.record;
    if (!link_.send_encoded(config)) {
        return false;
    }
    for (const PlannedFrame& planned : plan.frames) {
        // Looked at before every picture, because no wait() runs during the sending and a long
        // clip would otherwise hold up the stop.
        if (stopping()) {
            return false;
        }
        const media_gen::EncodedUnit& unit = loop.pictures[planned.index];
        wire::Frame frame;
        frame.epoch = task;
        frame.track = wire::Track::video;
        frame.key_frame = planned.key_frame;
        frame.seq = planned.seq;
        frame.capture_us = planned.capture_us;
        frame.submitted_us = planned.capture_us; // a recording has no sending time of its own
        frame.duration_us = recording_spacing_us(loop.settings.fps);
        frame.data = unit.data;
        // The filler goes behind a copy of the picture, since unit.data belongs to the feed and is
        // needed unchanged the next time the picture is sent.
        if (planned.filler_bytes > 0) {
            padded_.assign(unit.data.begin(), unit.data.end());
            append_filler(loop.settings.codec, planned.filler_bytes, padded_);
            frame.data = padded_;
        }
        if (!link_.send_frame(frame)) {
            return false;
        }
    }
    event("frames", task,
          ", " + std::to_string(plan.frames.size()) + " frames, " +
              std::to_string(plan.data_bytes) + " bytes");
    return true;
}

// A timeout is no failure here. Without a Ready, Play and the wait for Done are skipped, but End
// and the pause before the next clip still follow. False means only that the watch is over.
bool ReplaySession::play(const ScriptedClip& clip) {
    const ClipSetup& setup = clip.plan.setup;
    const std::uint32_t task = clip.plan.clip.task;
    if (!send_clip(clip)) {
        return false;
    }
    // A cut gives up that long after the last step; without one the wait
    // still ends, so that a silent viewer cannot hold the script forever.
    const auto give_up_at = [&setup](std::uint64_t from_us) {
        // Counted anew for each step: with a cut of 2 s, Ready may take 2 s, and Done may take
        // another 2 s from the moment Play went out.
        return from_us + (setup.cut_seconds ? micros(*setup.cut_seconds) : REPLY_WAIT_US);
    };
    Waited ready = wait(give_up_at(now_us()), Awaited::ready, task);
    if (ready == Waited::over) {
        return false;
    }
    if (ready == Waited::got) {
        if (setup.play) {
            // A pause that keeps reading the viewer, so that leaving or a stop ends it early.
            // Messages that arrive meanwhile are logged as ignored.
            if (wait(now_us() + micros(context_.options.play_after_seconds), Awaited::nothing,
                     task) == Waited::over) {
                return false;
            }
            if (!link_.send_encoded(wire::Play{task})) {
                return false;
            }
            event("play", task);
        }
        // Awaited even when the setup sends no Play; the clip then runs into its cut or the 30 s
        // limit unless the viewer sends Done by itself.
        Waited done = wait(give_up_at(now_us()), Awaited::done, task);
        if (done == Waited::over) {
            return false;
        }
        if (done == Waited::timed_out) {
            link_.log(setup.cut_seconds
                          ? "cut task=" + std::to_string(task)
                          : "no Done for task=" + std::to_string(task) + " within 30 s");
        }
    } else {
        link_.log(setup.cut_seconds ? "cut task=" + std::to_string(task) + " before Ready"
                                    : "no Ready for task=" + std::to_string(task) + " within 30 s");
    }
    if (setup.end) {
        if (!link_.send_encoded(wire::End{task})) {
            return false;
        }
        event("end", task);
    }
    // The pause follows the last clip too, before run() starts to idle.
    return wait(now_us() + micros(context_.options.next_clip_after_seconds), Awaited::nothing,
                task) != Waited::over;
}

void ReplaySession::run() {
    for (const ScriptedClip& clip : context_.script) {
        if (!play(clip)) {
            return;
        }
    }
    link_.log("every clip played");
    // Nothing is awaited, so the task number 0 is not compared with anything.
    wait(FOREVER, Awaited::nothing, 0);
}

} // namespace

void run_replay_watch(camera_protocol::Socket& socket, const Query& query, std::uint64_t viewer,
                      const ReplayContext& context) {
    ReplaySession session(socket, viewer, context);
    const auto meet = query_value(query, "meetId");
    const auto platform = query_value(query, "platformId");
    // A missing value and an empty one are treated alike. The session is made before this check
    // because its link sends the close.
    if (!meet || meet->empty() || !platform || platform->empty()) {
        const std::string reason = "no meet or platform chosen";
        context.log("viewer " + std::to_string(viewer) + ": " + reason);
        session.close(sim_common::CLOSE_NORMAL, reason);
        return;
    }
    context.log("viewer " + std::to_string(viewer) + ": replay watch of meet " + *meet +
                ", platform " + *platform);
    session.run();
}

} // namespace hub_sim
