/*
 * Picks what a viewer's query asks for and streams it until the viewer leaves, a write fails, a
 * set end is reached or the hub stops. run_watch sends ids that only the relay knows to the
 * relayed watch and everything else through choose_feed to a WatchSession. The session runs on one
 * thread: it sends the StreamConfig, then waits for the next due frame or a viewer message, reads,
 * and sends what is due. The faults asked for in the options are placed by the number of video
 * frames sent so far.
 */
#include "watch.hpp"

#include "listing.hpp"
#include "relay_watch.hpp"
#include "viewer_link.hpp"
#include "watch_faults.hpp"

#include "sim_common/camera_stream.hpp"
#include "sim_common/close_frame.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/wire.hpp"

#include <algorithm>
#include <optional>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;
using camera_protocol::now_us;

constexpr std::uint64_t LONGEST_WAIT_US = 100'000; // between looks at the stop flag
// How long a watch that announced a frame of 2^63 bytes waits for the viewer to leave.
constexpr std::uint64_t HUGE_FRAME_HOLD_US = 10'000'000;

// One watch of a configured camera. stream() sets feed_ and stream_, which the sending and reading
// helpers rely on; close() needs neither, so a refused watch can use it without ever streaming.
// The context is held by reference and must outlive the session.
class WatchSession {
  public:
    WatchSession(camera_protocol::Socket& socket, std::uint64_t viewer, const WatchContext& context)
        : link_(socket, viewer, context.log), viewer_(viewer), context_(context) {}

    void stream(const CameraFeed& feed, bool sound_wanted);
    void close(std::uint16_t code, std::string_view reason) { link_.close(code, reason); }

  private:
    enum class Read { more, ended };

    void log(const std::string& text) const { link_.log(text); }
    bool send_config() { return link_.send_encoded(stream_->config()); }
    bool send_frame(const wire::Frame& frame) { return link_.send_frame(frame); }
    bool send_video();
    Read read_viewer();
    // After the announcement of a frame of 2^63 bytes: reads the viewer until
    // it leaves, the hub stops or HUGE_FRAME_HOLD_US pass.
    void hold_after_huge_frame();

    ViewerLink link_;
    std::uint64_t viewer_;
    const WatchContext& context_;

    const CameraFeed* feed_ = nullptr;
    std::optional<sim_common::CameraStream> stream_;
    // Video frames that went out completely; a dropped frame is not counted.
    std::uint64_t video_sent_ = 0;
    // Needed because a drop leaves video_sent_ unchanged. With gap_after at 3, the fourth frame is
    // dropped while the count stays 3; without this flag every later frame would match and be
    // dropped too.
    bool gap_done_ = false;
    bool reconfigured_ = false;
};

bool WatchSession::send_video() {
    const auto& options = context_.options;
    // The flag keeps this to one time even when the count stands still because the gap falls on
    // the same frame. A feed without a resized version never reconfigures.
    if (options.reconfigure_after && !reconfigured_ && video_sent_ == *options.reconfigure_after &&
        feed_->resized) {
        reconfigured_ = true;
        stream_->reconfigure(*feed_->resized, now_us());
        log("new StreamConfig, epoch " + std::to_string(stream_->epoch()) + ", " +
            std::to_string(feed_->resized->settings.width) + "x" +
            std::to_string(feed_->resized->settings.height));
        if (!send_config()) {
            return false;
        }
    }
    // Taken only after a new StreamConfig has gone out, so the viewer has the config before the
    // first frame that follows the change.
    sim_common::PacedFrame paced = stream_->next_video();
    if (options.gap_after && !gap_done_ && video_sent_ == *options.gap_after) {
        gap_done_ = true;
        log("dropped video seq " + std::to_string(paced.frame.seq));
        return true;
    }
    if (options.huge_frame_after && video_sent_ == *options.huge_frame_after) {
        log("announced a frame of 2^63 bytes");
        if (link_.announce_huge_frame()) {
            hold_after_huge_frame();
        }
        // The watch ends whether or not the announcement went out: the viewer now expects a
        // payload that never comes, so no further frame could be understood.
        return false;
    }
    // No flag is needed here, since the count moves on once both halves are sent. If the process
    // has already stopped once, for another watch say, the frame is still split but nothing pauses
    // between the halves.
    if (options.stop_mid_frame_after && video_sent_ == *options.stop_mid_frame_after) {
        const bool sent = link_.send_frame_split(paced.frame, [this] {
            log("stopping mid-frame");
            if (stop_process_once()) {
                log("going on after the stop");
            }
        });
        if (!sent) {
            return false;
        }
    } else if (!send_frame(paced.frame)) {
        return false;
    }
    // Reached only after a full send, so the capture log holds neither dropped nor failed frames.
    ++video_sent_;
    if (context_.capture_log != nullptr) {
        context_.capture_log->frame(paced, viewer_, feed_->camera.id);
    }
    return true;
}

WatchSession::Read WatchSession::read_viewer() {
    ViewerLink::Read read = link_.read();
    if (read.ended) {
        return Read::ended;
    }
    // The link has already dealt with this one, for example a ping it answered or a message it
    // skipped.
    if (!read.message) {
        return Read::more;
    }
    if (const auto* sound = read.message->get_if<wire::Sound>()) {
        log(std::string("Sound wanted=") + (sound->wanted ? "1" : "0"));
        stream_->set_sound(sound->wanted, now_us());
    } else if (const auto* ready = read.message->get_if<wire::Ready>()) {
        log("Ready task=" + std::to_string(ready->task));
    } else if (const auto* done = read.message->get_if<wire::Done>()) {
        log("Done task=" + std::to_string(done->task));
    }
    return Read::more;
}

void WatchSession::hold_after_huge_frame() {
    const std::uint64_t until = now_us() + HUGE_FRAME_HOLD_US;
    // The loop condition keeps `until - now` above zero, so the unsigned subtraction cannot wrap.
    // The capped wait lets the stop flag be seen soon even if the viewer stays silent.
    for (std::uint64_t now = now_us(); now < until && !context_.stopping.load(); now = now_us()) {
        if (link_.readable_within(std::min(until - now, LONGEST_WAIT_US)) &&
            read_viewer() == Read::ended) {
            log("the viewer left after the frame of 2^63 bytes");
            return;
        }
    }
    log("the viewer stayed after the frame of 2^63 bytes");
}

void WatchSession::stream(const CameraFeed& feed, bool sound_wanted) {
    feed_ = &feed;
    log("watching " + feed.camera.id + ", sound " + (sound_wanted ? "on" : "off"));
    stream_.emplace(feed.media, 1, now_us());
    const auto& options = context_.options;
    // Set before the first send, so the StreamConfig is dripped as well.
    if (options.drip) {
        link_.drip();
    }
    if (!send_config()) {
        return;
    }
    stream_->set_sound(sound_wanted, now_us());
    std::optional<std::uint64_t> end_at;
    if (options.end_watch_after_seconds) {
        // Fractions of a second count: 1.5 becomes 1'500'000 us from now.
        end_at = now_us() + static_cast<std::uint64_t>(*options.end_watch_after_seconds * 1e6);
    }
    while (true) {
        std::uint64_t now = now_us();
        if (context_.stopping.load()) {
            close(sim_common::CLOSE_GOING_AWAY, "hub-sim is stopping");
            return;
        }
        if (end_at && now >= *end_at) {
            log("ending the watch: close 1000 with " +
                std::to_string(options.end_watch_reason.size()) + " bytes of reason");
            close(sim_common::CLOSE_NORMAL, options.end_watch_reason);
            return;
        }
        std::uint64_t next = stream_->next_due_us();
        // A frame due in 250 ms gives a wait of 100 ms and another round; one already due gives 0,
        // which also avoids wrapping the unsigned difference. A viewer message cuts the wait
        // short.
        std::uint64_t wait = next > now ? std::min(next - now, LONGEST_WAIT_US) : 0;
        if (link_.readable_within(wait) && read_viewer() == Read::ended) {
            return;
        }
        // The wait and the read took time, so the clock is read again. Both loops below then use
        // this one value: frames that fall due during sending are left for the next round, after
        // the stop flag and the viewer have had their turn.
        now = now_us();
        while (stream_->video_due(now)) {
            if (!send_video()) {
                return;
            }
        }
        while (stream_->sound_due(now)) {
            if (!send_frame(stream_->next_sound().frame)) {
                return;
            }
        }
    }
}

} // namespace

// An explicit camera wins over a role, and is returned without checking that it exists. A role
// needs all four of its values.
Result<std::string> chosen_camera_id(const Options& options, const Query& query) {
    if (auto camera = query_value(query, "camera")) {
        return *camera;
    }
    auto meet = query_value(query, "meetId");
    auto day = query_value(query, "dayId");
    auto platform = query_value(query, "platformId");
    auto role = query_value(query, "role");
    if (!meet || !day || !platform || !role) {
        return media_gen::failure("no camera chosen");
    }
    const RoleSetup* holder = find_role(options, *meet, *day, *platform, *role);
    if (holder == nullptr || !holder->camera) {
        return media_gen::failure("no camera has this role");
    }
    return *holder->camera;
}

std::variant<const CameraFeed*, std::string> choose_feed(const Options& options, const Feeds& feeds,
                                                         const Query& query) {
    auto chosen = chosen_camera_id(options, query);
    if (!chosen) {
        return std::move(chosen).error();
    }
    const std::string& camera_id = *chosen;
    const CameraSetup* camera = find_camera(options, camera_id);
    // An unknown id and a known camera that is not live get different reasons, which run_watch
    // sends to the viewer.
    if (camera == nullptr) {
        return std::string("no such camera");
    }
    const CameraFeed* feed = find_feed(feeds, camera_id);
    if (!camera->live || feed == nullptr) {
        return std::string("the camera is not streaming");
    }
    return feed;
}

void run_watch(camera_protocol::Socket& socket, const Query& query, std::uint64_t viewer,
               const WatchContext& context) {
    // Only ids missing from the options are looked up in the relay, so a configured camera wins
    // over an ingested one with the same id. An id that neither knows falls through to
    // choose_feed, which supplies the reason.
    if (auto id = chosen_camera_id(context.options, query);
        id && find_camera(context.options, *id) == nullptr) {
        if (auto ingested = context.relay.find(*id)) {
            run_relayed_watch(socket, *ingested, query_value(query, "sound") == "1", viewer,
                              context.log, context.stopping);
            return;
        }
    }
    WatchSession session(socket, viewer, context);
    auto chosen = choose_feed(context.options, context.feeds, query);
    if (const auto* reason = std::get_if<std::string>(&chosen)) {
        context.log("viewer " + std::to_string(viewer) + ": " + *reason);
        // The WebSocket is already open at this point, so a refusal travels as the reason of a
        // normal close.
        session.close(sim_common::CLOSE_NORMAL, *reason);
        return;
    }
    session.stream(*std::get<const CameraFeed*>(chosen), query_value(query, "sound") == "1");
}

} // namespace hub_sim
