/*
 * Streams one camera to one WebSocket viewer at the pace of its pictures. run_watch picks a feed
 * from the query and either closes with the reason or hands the feed to a session, whose stream()
 * sends a config and then waits for the next due picture, sound packet or viewer message. A
 * session stays on its connection's thread, so its own state needs no lock. Config and frames
 * carry an epoch, which rises when the picture size changes mid-watch and starts the sequence
 * numbers at 0 again.
 */
#include "watch.hpp"

#include "listing.hpp"
#include "media_gen/pacer.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <poll.h>

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
using camera_protocol::now_us;
using media_gen::Pacer;

constexpr std::uint64_t LONGEST_WAIT_US = 100'000; // between looks at the stop flag
constexpr std::size_t VIEWER_MESSAGE_LIMIT = 64 * 1024;
constexpr auto VIEWER_READ_TIMEOUT = std::chrono::seconds(1);
constexpr std::uint64_t CLOSING_WAIT_US = 1'000'000;
constexpr std::uint16_t CLOSE_NORMAL = 1000;
constexpr std::uint16_t CLOSE_GOING_AWAY = 1001;

// Whether `fd` has something to read (or has failed) within `wait_us`.
bool wait_readable(int fd, std::uint64_t wait_us) {
    // ppoll takes nanoseconds where poll stops at milliseconds: 1,500,000 us becomes 1 s and
    // 500,000,000 ns. Both 0 (time is up) and -1 (such as an interrupting signal) count as not
    // readable.
    pollfd waiting{fd, POLLIN, 0};
    timespec limit{static_cast<time_t>(wait_us / 1'000'000),
                   static_cast<long>(wait_us % 1'000'000 * 1000)};
    return ::ppoll(&waiting, 1, &limit, nullptr) > 0;
}

std::string tag_text(std::uint8_t tag) {
    // The prefix, two digits and the end mark take 5 of the 8 bytes; tag 10 gives 0x0A.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", tag);
    return text;
}

// Keeps references to the socket and the context, so both must outlive it. close() works without a
// feed, which run_watch relies on when none could be chosen; the config, video and sound senders
// need the state that stream() sets up.
class WatchSession {
  public:
    WatchSession(camera_protocol::Socket& socket, std::uint64_t viewer, const WatchContext& context)
        : socket_(socket), viewer_(viewer), context_(context) {}

    void stream(const CameraFeed& feed, bool sound_wanted);
    // Sends a close frame and waits a little for the viewer's answer.
    void close(std::uint16_t code, std::string_view reason);

  private:
    enum class Read { more, ended };

    void log(const std::string& text) const {
        context_.log("viewer " + std::to_string(viewer_) + ": " + text);
    }
    bool send(std::uint8_t opcode, std::span<const ws::Bytes> parts);
    bool send_config();
    bool send_video();
    bool send_sound();
    Read read_viewer();
    void set_sound(bool wanted);

    camera_protocol::Socket& socket_;
    std::uint64_t viewer_;
    const WatchContext& context_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> encoded_;

    const CameraFeed* feed_ = nullptr;
    // Points at feed_->video first and at feed_->resized after the reconfiguration.
    const media_gen::VideoLoop* loop_ = nullptr;
    std::optional<Pacer> video_;
    // Has a value exactly while sound is on, so it doubles as the on/off state.
    std::optional<Pacer> sound_;
    std::uint32_t epoch_ = 1;
    std::uint32_t video_seq_ = 0;
    std::uint32_t sound_seq_ = 0;
    // Pictures sent over the whole watch. Unlike video_seq_ it does not restart with an epoch and
    // does not count the dropped picture; both fault options are compared with it.
    std::uint64_t video_sent_ = 0;
    bool gap_done_ = false;
    bool reconfigured_ = false;
};

bool WatchSession::send(std::uint8_t opcode, std::span<const ws::Bytes> parts) {
    auto written = ws::write_message(socket_, opcode, parts, std::nullopt, scratch_);
    if (!written) {
        log("sending failed: " + written.error().message);
        return false;
    }
    return true;
}

bool WatchSession::send_config() {
    wire::StreamConfig config;
    config.epoch = epoch_;
    config.codec = loop_->settings.codec;
    config.width = loop_->settings.width;
    config.height = loop_->settings.height;
    config.fps = loop_->settings.fps;
    config.record = loop_->record;
    // Sound is described whenever the feed has it, even while the viewer has it off, so a later
    // Sound message needs no new config.
    if (feed_->sound) {
        config.sound =
            wire::AacSound{feed_->sound->settings.sample_rate, feed_->sound->settings.channels,
                           feed_->sound->audio_specific_config};
    }
    encoded_.clear();
    wire::encode(config, encoded_);
    const ws::Bytes parts[] = {encoded_};
    return send(ws::opcode::binary, parts);
}

bool WatchSession::send_video() {
    const auto& options = context_.options;
    // With reconfigure_after at 60, the first 60 pictures go out in epoch 1 and the next one is
    // seq 0 of epoch 2. reconfigured_ matters when gap_after has the same value: the dropped
    // picture leaves video_sent_ at 60, and the next call would reconfigure again.
    if (options.reconfigure_after && !reconfigured_ && video_sent_ == *options.reconfigure_after &&
        feed_->resized) {
        reconfigured_ = true;
        ++epoch_;
        video_seq_ = 0;
        sound_seq_ = 0;
        loop_ = &*feed_->resized;
        log("new StreamConfig, epoch " + std::to_string(epoch_) + ", " +
            std::to_string(loop_->settings.width) + "x" + std::to_string(loop_->settings.height));
        if (!send_config()) {
            return false;
        }
        // The old pacer plays the old loop's pictures, so it is replaced. The config has gone out
        // by now, so the viewer knows the new size before a picture of that epoch arrives.
        video_.emplace(loop_->pictures, loop_->settings.fps, 1, now_us());
    }
    media_gen::PacedUnit paced = video_->hand_out();
    // The picture is already handed out, so only its number is used up: with gap_after at 5, seq 0
    // to 4 are sent, 5 is missing and 6 comes next. video_sent_ stays at 5, so without gap_done_
    // every later picture would be dropped too.
    if (options.gap_after && !gap_done_ && video_sent_ == *options.gap_after) {
        gap_done_ = true;
        log("dropped video seq " + std::to_string(video_seq_));
        ++video_seq_;
        return true;
    }
    wire::Frame frame;
    frame.epoch = epoch_;
    frame.track = wire::Track::video;
    frame.key_frame = paced.unit->key_frame;
    frame.seq = video_seq_++;
    frame.capture_us = paced.capture_us;
    frame.submitted_us = now_us();
    frame.duration_us = video_->duration_us();
    auto head = wire::frame_head(frame);
    const ws::Bytes parts[] = {head, paced.unit->data};
    if (!send(ws::opcode::binary, parts)) {
        return false;
    }
    ++video_sent_;
    // Reached only after a successful send, so the log has no entry for the dropped picture or for
    // one that failed to go out.
    if (context_.capture_log != nullptr) {
        context_.capture_log->frame(frame.seq, paced.index, frame.capture_us, viewer_, epoch_,
                                    feed_->camera.id);
    }
    return true;
}

bool WatchSession::send_sound() {
    media_gen::PacedUnit paced = sound_->hand_out();
    wire::Frame frame;
    frame.epoch = epoch_;
    frame.track = wire::Track::sound;
    frame.key_frame = true;
    // The count runs on when sound is switched off and on again: after seq 9 comes 10. Only a new
    // epoch sets it back to 0.
    frame.seq = sound_seq_++;
    // Scheduled times, not hand-out times, so the packets lie end to end.
    frame.capture_us = paced.due_us;
    frame.submitted_us = now_us();
    frame.duration_us = sound_->duration_us();
    auto head = wire::frame_head(frame);
    const ws::Bytes parts[] = {head, paced.unit->data};
    return send(ws::opcode::binary, parts);
}

void WatchSession::set_sound(bool wanted) {
    // A request for the state already in force must change nothing, as a fresh pacer would break
    // the even spacing of the packets.
    if (!feed_->sound || wanted == sound_.has_value()) {
        return;
    }
    if (wanted) {
        const auto& sound = *feed_->sound;
        // The schedule starts at the present time, so the packets of the silent span are not sent
        // late in one burst.
        sound_.emplace(sound.packets, sound.settings.sample_rate, media_gen::AAC_FRAME_SAMPLES,
                       now_us());
    } else {
        sound_.reset();
    }
}

WatchSession::Read WatchSession::read_viewer() {
    // The socket is readable, but perhaps with only part of a message; the timeout keeps a missing
    // rest from holding up the pictures for good.
    if (auto set = socket_.set_read_timeout(VIEWER_READ_TIMEOUT); !set) {
        log("reading failed: " + set.error().message);
        return Read::ended;
    }
    auto message = ws::read_message(socket_, VIEWER_MESSAGE_LIMIT);
    if (!message) {
        if (message.error().kind == camera_protocol::IoKind::unexpected_end) {
            log("left without a close frame");
        } else {
            log("reading failed: " + message.error().message);
        }
        return Read::ended;
    }
    switch (message->opcode) {
    case ws::opcode::close: {
        log("closed the watch");
        // Echo the viewer's code to complete the closing handshake.
        std::span<const std::uint8_t> code(message->payload.data(),
                                           std::min<std::size_t>(message->payload.size(), 2));
        const ws::Bytes parts[] = {code};
        send(ws::opcode::close, parts);
        return Read::ended;
    }
    case ws::opcode::ping: {
        const ws::Bytes parts[] = {message->payload};
        return send(ws::opcode::pong, parts) ? Read::more : Read::ended;
    }
    case ws::opcode::binary:
        break;
    default:
        log("opcode " + std::to_string(message->opcode) + " ignored");
        return Read::more;
    }
    // There are two layers: an error means the bytes did not decode, an empty value means a tag
    // that is passed over. Neither ends the watch. Only Sound changes the stream; Ready and Done
    // are just logged.
    auto decoded = wire::ViewerToHub::decode(message->payload);
    if (!decoded) {
        log("a message did not read: " + std::string(decoded.error().text()));
    } else if (!decoded->has_value()) {
        log("message with tag " + tag_text(message->payload.front()) + " ignored");
    } else if (const auto* sound = (*decoded)->get_if<wire::Sound>()) {
        log(std::string("Sound wanted=") + (sound->wanted ? "1" : "0"));
        set_sound(sound->wanted);
    } else if (const auto* ready = (*decoded)->get_if<wire::Ready>()) {
        log("Ready task=" + std::to_string(ready->task));
    } else if (const auto* done = (*decoded)->get_if<wire::Done>()) {
        log("Done task=" + std::to_string(done->task));
    }
    return Read::more;
}

void WatchSession::stream(const CameraFeed& feed, bool sound_wanted) {
    // Both are set before the first send, because send_config() reads them.
    feed_ = &feed;
    loop_ = &feed.video;
    log("watching " + feed.camera.id + ", sound " + (sound_wanted ? "on" : "off"));
    if (!send_config()) {
        return;
    }
    // The schedule starts once the config is out, so the time spent sending that does not make the
    // first picture late.
    video_.emplace(loop_->pictures, loop_->settings.fps, 1, now_us());
    set_sound(sound_wanted);
    const auto& options = context_.options;
    std::optional<std::uint64_t> end_at;
    if (options.end_watch_after_seconds) {
        end_at = now_us() + static_cast<std::uint64_t>(*options.end_watch_after_seconds * 1e6);
    }
    while (true) {
        std::uint64_t now = now_us();
        // Looked at ahead of the end time, so a stopping server is reported as 1001 even when both
        // hold.
        if (context_.stopping.load()) {
            close(CLOSE_GOING_AWAY, "hub-sim is stopping");
            return;
        }
        if (end_at && now >= *end_at) {
            close(CLOSE_NORMAL, "the stream ended");
            return;
        }
        std::uint64_t next = video_->next_due_us();
        if (sound_) {
            next = std::min(next, sound_->next_due_us());
        }
        // A picture due in 33,333 us waits that long at most; one due in 250,000 us waits 100,000
        // and then the flags are looked at again. When something is overdue the wait is 0, which
        // still polls, so the viewer is heard even while sending is behind.
        std::uint64_t wait = next > now ? std::min(next - now, LONGEST_WAIT_US) : 0;
        if (wait_readable(socket_.fd(), wait) && read_viewer() == Read::ended) {
            return;
        }
        // Taken again because the wait used up time, then held fixed, so both loops catch up to
        // one moment instead of chasing the clock.
        now = now_us();
        while (video_->next_due_us() <= now) {
            if (!send_video()) {
                return;
            }
        }
        // sound_ is tested again because read_viewer() may just have reset it.
        while (sound_ && sound_->next_due_us() <= now) {
            if (!send_sound()) {
                return;
            }
        }
    }
}

void WatchSession::close(std::uint16_t code, std::string_view reason) {
    // A close payload starts with its code, high byte first: 1001 is 3 * 256 + 233, so the bytes
    // are 3 and 233. A control frame holds at most 125 bytes, which leaves 123 for the reason.
    const std::uint8_t code_bytes[2] = {static_cast<std::uint8_t>(code >> 8),
                                        static_cast<std::uint8_t>(code)};
    const ws::Bytes parts[] = {
        code_bytes, ws::Bytes(reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size())};
    if (!send(ws::opcode::close, parts)) {
        return;
    }
    // Closing the socket with unread data would reset the connection, and the
    // viewer could lose the close frame; so read until its close or its end.
    std::uint64_t deadline = now_us() + CLOSING_WAIT_US;
    while (true) {
        std::uint64_t now = now_us();
        // The deadline is fixed, so a viewer that keeps sending cannot stretch the wait. Testing
        // now first also keeps the unsigned subtraction above 0.
        if (now >= deadline || !wait_readable(socket_.fd(), deadline - now)) {
            return;
        }
        (void)socket_.set_read_timeout(std::chrono::microseconds(deadline - now));
        auto message = ws::read_message(socket_, VIEWER_MESSAGE_LIMIT);
        if (!message || message->opcode == ws::opcode::close) {
            return;
        }
    }
}

} // namespace

// Gives the feed, or the reason to tell the viewer. A camera named in the query wins and the role
// values are then not looked at; without it all four of them are needed.
std::variant<const CameraFeed*, std::string> choose_feed(const Options& options, const Feeds& feeds,
                                                         const Query& query) {
    std::string camera_id;
    if (auto camera = query_value(query, "camera")) {
        camera_id = *camera;
    } else {
        auto meet = query_value(query, "meetId");
        auto day = query_value(query, "dayId");
        auto platform = query_value(query, "platformId");
        auto role = query_value(query, "role");
        if (!meet || !day || !platform || !role) {
            return std::string("no camera chosen");
        }
        const RoleSetup* holder = find_role(options, *meet, *day, *platform, *role);
        // An unknown role and an open one get the same answer.
        if (holder == nullptr || !holder->camera) {
            return std::string("no camera has this role");
        }
        camera_id = *holder->camera;
    }
    const CameraSetup* camera = find_camera(options, camera_id);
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
    WatchSession session(socket, viewer, context);
    auto chosen = choose_feed(context.options, context.feeds, query);
    if (const auto* reason = std::get_if<std::string>(&chosen)) {
        context.log("viewer " + std::to_string(viewer) + ": " + *reason);
        // The upgrade is already done, so the reason travels in a close frame and not in an HTTP
        // answer.
        session.close(CLOSE_NORMAL, *reason);
        return;
    }
    // Only the exact value 1 starts with sound; sound=true or no value leaves it off until the
    // viewer asks.
    session.stream(*std::get<const CameraFeed*>(chosen), query_value(query, "sound") == "1");
}

} // namespace hub_sim
