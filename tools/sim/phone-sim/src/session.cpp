/*
 * Plays the phone's side of one admitted connection on the caller's thread: the opening messages
 * first, then a loop that sends what is due and reads until the next thing is. A pass of the loop
 * takes the time once, checks the stop flag and the timed faults, sends due frames and a Ping, and
 * then waits inside the read. What the hub asks for changes the media stream or the Ping
 * bookkeeping, and the following pass acts on it. The session's own writes share one scratch
 * buffer and one mask generator without a lock, so they must stay on that thread. A failed write
 * or an ended read makes the loop return, which ends the session.
 */
#include "session.hpp"

#include "controls.hpp"
#include "faults.hpp"
#include "hub_message_text.hpp"

#include "sim_common/camera_stream.hpp"
#include "sim_common/close_frame.hpp"
#include "sim_common/message_writes.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"

#include <algorithm>
#include <optional>

namespace phone_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
namespace message_reader = camera_protocol::message_reader;
using camera_protocol::now_us;

constexpr std::uint64_t LONGEST_WAIT_US = 100'000; // between looks at the stop flag
constexpr std::uint64_t PING_INTERVAL_US = 1'000'000;
constexpr std::uint32_t EPOCH = 1;
constexpr std::string_view KIND = "phone";

// An option that was not given yields no deadline, so the check for it never fires. Given 1.5, the
// deadline is start_us + 1,500,000.
std::optional<std::uint64_t> after(std::uint64_t start_us, const std::optional<double>& seconds) {
    if (!seconds) {
        return std::nullopt;
    }
    return start_us + static_cast<std::uint64_t>(*seconds * 1e6);
}

class Session {
  public:
    // Members are initialised in the order they are declared, not the order written here, so
    // start_us_ must stay declared before next_ping_us_ and the four deadlines that read it. The
    // connection number is mixed into the mask seed so that connections made in the same
    // microsecond differ, and the low bit is set because a zero state would stay zero for good.
    Session(camera_protocol::Socket& socket, std::uint64_t connection,
            const SessionContext& context, const sim_common::Log& log)
        : socket_(socket), connection_(connection), context_(context), log_(log),
          mask_state_(static_cast<std::uint32_t>(now_us() ^ (connection << 16)) | 1),
          stream_(context.media, EPOCH, now_us()), start_us_(now_us()),
          next_ping_us_(start_us_ + PING_INTERVAL_US),
          silent_at_(after(start_us_, context.options.silent_after_seconds)),
          close_at_(after(start_us_, context.options.close_after_seconds)),
          garbage_at_(after(start_us_, context.options.garbage_after_seconds)),
          vanish_at_(after(start_us_, context.options.vanish_mid_frame_after_seconds)) {}

    void run();

  private:
    // Hello, Controls and StreamConfig; false when a write failed.
    bool open_stream();
    // Tells the loop whether to make another pass; `ended` stands for an answered close as well as
    // for a failure, both logged by then.
    enum class Step { go_on, ended };

    ws::MaskKey next_mask();
    bool sent(const camera_protocol::IoResult<void>& written);
    bool send(std::uint8_t opcode, std::span<const ws::Bytes> parts);
    template <class Message> bool send_message(const Message& message);
    bool send_frame(const wire::Frame& frame);
    bool send_video();
    bool send_due(std::uint64_t now);
    std::uint64_t next_event_us(std::uint64_t now) const;
    Step read(std::uint64_t wait_us);
    Step on_message(std::uint8_t opcode, std::span<const std::uint8_t> payload);
    void on_hub_message(const wire::HubMessage& message);
    void close(std::uint16_t code, std::string_view reason);
    // Half of the next video frame, then silence until the plug-in leaves.
    void vanish_mid_frame();

    // Borrowed, like the context and the log below: the caller keeps them alive until run() has
    // returned.
    camera_protocol::Socket& socket_;
    std::uint64_t connection_;
    const SessionContext& context_;
    const sim_common::Log& log_;
    message_reader::Reader reader_;
    // Reused from write to write, so a span into it holds only until the next message is encoded.
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> encoded_;
    std::uint32_t mask_state_;

    sim_common::CameraStream stream_;
    std::uint64_t start_us_;
    // Counts the frames whose write succeeded; --repeat-seq-after is compared with this, not with
    // a seq.
    std::uint64_t video_sent_ = 0;
    std::optional<std::uint32_t> last_video_seq_;
    bool repeated_ = false;

    std::uint64_t next_ping_us_;
    std::uint32_t ping_seq_ = 0;
    std::optional<wire::Ping> awaited_; // the Ping whose Pong has not come yet
    std::uint32_t pong_seq_ = 0;        // the last Pong taken, reported in the next Ping
    // Zero, like pong_seq_, until a Pong is accepted, and sent as zero in the Pings before that.
    std::uint64_t pong_received_us_ = 0;

    std::optional<std::uint64_t> silent_at_;
    std::optional<std::uint64_t> close_at_;
    std::optional<std::uint64_t> garbage_at_;
    std::optional<std::uint64_t> vanish_at_;
    // Goes from false to true and never back. It stops frames and Pings, while reading, answering
    // and the timed faults carry on.
    bool silent_ = false;
};

// A client masks every frame; any key will do, so a cheap changing one.
ws::MaskKey Session::next_mask() {
    // These shifts and XORs can be undone one by one, so a nonzero state cannot turn into zero,
    // and the constructor starts with a nonzero one.
    mask_state_ ^= mask_state_ << 13;
    mask_state_ ^= mask_state_ >> 17;
    mask_state_ ^= mask_state_ << 5;
    return {static_cast<std::uint8_t>(mask_state_), static_cast<std::uint8_t>(mask_state_ >> 8),
            static_cast<std::uint8_t>(mask_state_ >> 16),
            static_cast<std::uint8_t>(mask_state_ >> 24)};
}

// The writes pass through here, so a failure is logged once and callers need only stop.
bool Session::sent(const camera_protocol::IoResult<void>& written) {
    if (!written) {
        log_("sending failed: " + written.error().message);
    }
    return written.has_value();
}

bool Session::send(std::uint8_t opcode, std::span<const ws::Bytes> parts) {
    return sent(ws::write_message(socket_, opcode, parts, next_mask(), scratch_));
}

template <class Message> bool Session::send_message(const Message& message) {
    return sent(sim_common::write_encoded(socket_, message, next_mask(), encoded_, scratch_));
}

bool Session::send_frame(const wire::Frame& frame) {
    return sent(sim_common::write_frame(socket_, frame, next_mask(), scratch_));
}

// Sends the stream's next frame, once under an old seq if asked. With --repeat-seq-after 3, seqs
// 0, 1 and 2 go out, the fourth frame is relabelled from 3 to 2, and the stream's own numbering
// then goes on with 4.
bool Session::send_video() {
    sim_common::PacedFrame paced = stream_.next_video();
    const auto& repeat_after = context_.options.repeat_seq_after;
    if (repeat_after && !repeated_ && video_sent_ == *repeat_after && last_video_seq_) {
        repeated_ = true;
        paced.frame.seq = *last_video_seq_;
        log_("video seq " + std::to_string(paced.frame.seq) + " again");
    }
    if (!send_frame(paced.frame)) {
        return false;
    }
    // Updated after the write, so a failed frame counts neither here nor in the capture log, which
    // records the seq as sent, repeated or not.
    ++video_sent_;
    last_video_seq_ = paced.frame.seq;
    if (context_.capture_log != nullptr) {
        context_.capture_log->frame(paced, connection_, context_.options.camera.id);
    }
    return true;
}

// Every frame and Ping that has fallen due by `now`.
bool Session::send_due(std::uint64_t now) {
    // Several frames may have fallen due during one wait, hence a loop. `now` stays fixed
    // meanwhile, so a frame that falls due during the sending is left to the next pass.
    while (stream_.video_due(now)) {
        if (!send_video()) {
            return false;
        }
    }
    while (stream_.sound_due(now)) {
        if (!send_frame(stream_.next_sound().frame)) {
            return false;
        }
    }
    if (now >= next_ping_us_) {
        wire::Ping ping{++ping_seq_, now, pong_seq_, pong_received_us_};
        // Replaces a Ping still unanswered, so a late Pong for the older one is no longer
        // accepted.
        awaited_ = ping;
        // Counting from the due time avoids drift: due at 1,000,000 and sent at 1,000,500, the
        // next is due at 2,000,000. After a stall until 3,500,000 it is due at 3,500,001 instead,
        // so the missed Pings are dropped and the due time still lies ahead.
        next_ping_us_ = std::max(next_ping_us_ + PING_INTERVAL_US, now + 1);
        return send_message(ping);
    }
    return true;
}

// The result may already be past, which run() turns into a wait of zero. Once silent, the stream
// and Ping times are left out: nothing moves them on any more, so they would lie in the past and
// make the loop spin.
std::uint64_t Session::next_event_us(std::uint64_t now) const {
    std::uint64_t next =
        silent_ ? now + LONGEST_WAIT_US : std::min(stream_.next_due_us(), next_ping_us_);
    if (silent_at_ && !silent_) {
        next = std::min(next, *silent_at_);
    }
    // None of these can linger once passed: closing and garbage end the session, and run() clears
    // vanish_at_.
    for (const auto& at : {close_at_, garbage_at_, vanish_at_}) {
        if (at) {
            next = std::min(next, *at);
        }
    }
    return next;
}

// Takes at most one message and is the loop's regular pause. Running out of time is the normal
// case and goes on; the other outcomes without a message end the session.
Session::Step Session::read(std::uint64_t wait_us) {
    message_reader::ReadOutcome outcome = reader_.next(socket_, wait_us);
    if (const auto* message = std::get_if<message_reader::MessageView>(&outcome)) {
        return on_message(message->opcode, message->payload);
    }
    if (std::holds_alternative<message_reader::NothingYet>(outcome)) {
        return Step::go_on;
    }
    if (std::holds_alternative<message_reader::Ended>(outcome)) {
        log_("the plug-in ended the connection");
    } else if (std::holds_alternative<message_reader::TooLong>(outcome)) {
        log_("the plug-in sent a message too long");
    } else if (const auto* malformed = std::get_if<message_reader::Malformed>(&outcome)) {
        log_("the plug-in sent a bad message: " + malformed->error.message);
    } else if (const auto* failure = std::get_if<message_reader::IoFailure>(&outcome)) {
        log_("reading failed: " + failure->text);
    }
    return Step::ended;
}

// Ends the session on a close or when a pong cannot be written. Unknown opcodes and messages that
// do not decode are logged and skipped.
Session::Step Session::on_message(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    switch (opcode) {
    case ws::opcode::close: {
        sim_common::CloseFrame close = sim_common::read_close(payload);
        log_("close " + sim_common::close_text(close));
        // Echo the code to complete the closing handshake.
        if (close.code) {
            sent(sim_common::write_close(socket_, *close.code, {}, next_mask(), scratch_));
        } else {
            // A close without a code is answered by one with an empty payload. Whether the write
            // succeeds makes no difference, as the session ends either way.
            send(ws::opcode::close, {});
        }
        return Step::ended;
    }
    case ws::opcode::ping: {
        // WebSocket's own ping, unrelated to wire::Ping: the pong must carry the same payload
        // back. It is answered even when the phone is silent.
        const ws::Bytes parts[] = {payload};
        return send(ws::opcode::pong, parts) ? Step::go_on : Step::ended;
    }
    case ws::opcode::binary:
        break;
    default:
        log_("opcode " + std::to_string(opcode) + " ignored");
        return Step::go_on;
    }
    auto decoded = wire::HubMessage::decode(payload);
    if (!decoded) {
        log_("a message did not read: " + std::string(decoded.error().text()));
    } else {
        on_hub_message(*decoded);
    }
    return Step::go_on;
}

void Session::on_hub_message(const wire::HubMessage& message) {
    std::string text = hub_message_text(message);
    if (const auto* pong = message.get_if<wire::Pong>()) {
        // Both the seq and the echoed time must match the latest Ping. Clearing awaited_
        // afterwards means that a second copy of the same Pong is ignored too.
        if (awaited_ && pong->seq == awaited_->seq && pong->echo_us == awaited_->camera_us) {
            pong_seq_ = pong->seq;
            pong_received_us_ = now_us();
            awaited_.reset();
        } else {
            text += " (not the one awaited, ignored)";
        }
    } else if (message.get_if<wire::KeyFrameRequest>()) {
        stream_.skip_to_key_frame();
    } else if (const auto* sound = message.get_if<wire::SoundWanted>()) {
        stream_.set_sound(sound->wanted, now_us());
    }
    log_(text);
}

// Waits for the answer only if the close went out; after a failed write there is none to expect.
void Session::close(std::uint16_t code, std::string_view reason) {
    if (sent(sim_common::write_close(socket_, code, reason, next_mask(), scratch_))) {
        sim_common::await_close_answer(reader_, socket_, sim_common::CLOSE_ANSWER_WAIT_US);
    }
}

// Encodes a whole message but writes its first half, rounded down: 500 bytes of 1,001. The header
// promises the full length, so nothing may be written afterwards, or the plug-in would take it for
// the rest of the frame.
void Session::vanish_mid_frame() {
    const wire::Frame frame = stream_.next_video().frame;
    auto head = wire::frame_head(frame);
    const ws::Bytes parts[] = {head, frame.data};
    ws::encode_message(ws::opcode::binary, parts, next_mask(), scratch_);
    const std::span<const std::uint8_t> half(scratch_.data(), scratch_.size() / 2);
    if (!sent(socket_.write_all(half))) {
        return;
    }
    log_("vanished mid-frame (" + std::to_string(half.size()) + " of " +
         std::to_string(scratch_.size()) + " bytes of video seq " + std::to_string(frame.seq) +
         ")");
    hold_mute(socket_, context_.stopping, log_);
}

bool Session::open_stream() {
    const Options& options = context_.options;
    log_("streaming as " + options.camera.id + ", Hello version " +
         std::to_string(options.hello_version));
    // The || stops at the first failed write, so Controls are not tried after a failed Hello.
    if (!send_message(wire::Hello{options.hello_version, options.camera.id, std::string(KIND),
                                  options.camera.name}) ||
        !send_message(phone_controls(!options.controls_without_sound_bit))) {
        return false;
    }
    // This takes the stream's first frame, seq 0, so the frames after the StreamConfig start at
    // seq 1.
    if (options.frame_before_config) {
        log_("a video frame before the StreamConfig");
        if (!send_video()) {
            return false;
        }
    }
    return send_message(stream_.config());
}

// The order of the checks decides when several are due in one pass: stopping wins over closing,
// then garbage, then vanishing. A session without a stream starts out silent but still obeys them.
void Session::run() {
    const Options& options = context_.options;
    if (!options.stream_when_admitted) {
        log_("admitted, sending nothing");
        silent_ = true;
    } else if (!open_stream()) {
        return;
    }
    while (true) {
        const std::uint64_t now = now_us();
        if (context_.stopping.load()) {
            close(sim_common::CLOSE_GOING_AWAY, "phone-sim is stopping");
            return;
        }
        if (close_at_ && now >= *close_at_) {
            log_("closing: " + options.close_reason);
            close(sim_common::CLOSE_NORMAL, options.close_reason);
            return;
        }
        if (garbage_at_ && now >= *garbage_at_) {
            log_("garbage from now on");
            send_garbage(socket_, context_.stopping, log_);
            return;
        }
        if (vanish_at_ && now >= *vanish_at_) {
            // Cleared even if another connection has already vanished, as a past deadline left
            // standing would keep the wait at zero. The atomic exchange lets a single connection
            // win; the others stream on.
            vanish_at_.reset();
            if (!context_.vanished.exchange(true)) {
                vanish_mid_frame();
                return;
            }
        }
        if (silent_at_ && !silent_ && now >= *silent_at_) {
            silent_ = true;
            log_("silent from now on");
        }
        if (!silent_ && !send_due(now)) {
            return;
        }
        const std::uint64_t next = next_event_us(now);
        const std::uint64_t later = now_us();
        // Measured from a fresh clock, since sending took time: an event 20,000 us after `now`
        // with 5,000 spent leaves 15,000. Comparing first keeps the unsigned subtraction from
        // wrapping when the event is already past.
        const std::uint64_t wait = next > later ? std::min(next - later, LONGEST_WAIT_US) : 0;
        if (read(wait) == Step::ended) {
            return;
        }
    }
}

} // namespace

void run_session(camera_protocol::Socket& socket, std::uint64_t connection,
                 const SessionContext& context, const sim_common::Log& log) {
    Session(socket, connection, context, log).run();
}

} // namespace phone_sim
