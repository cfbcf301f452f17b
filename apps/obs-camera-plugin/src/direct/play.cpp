/*
 * Runs the conversation with one admitted phone: a loop alternates between sending what is due
 * (key frame requests, sound switches, statistics) and one short read. What arrives passes through
 * the ingest session, which accepts or refuses it; accepted configurations and frames are copied
 * and handed to the feed. The steps return an empty optional to carry on, or a PlayEnd that the
 * loop returns at once. Two flags, for a close already sent and for a connection that is gone,
 * decide whether a normal close is still written at the end. The free functions at the bottom
 * write the WebSocket messages.
 */
#include "direct/play.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/ingest.hpp"
#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/ws.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace obs_camera_plugin::direct {
namespace {

namespace ingest = camera_protocol::ingest;
namespace message_reader = camera_protocol::message_reader;
namespace wire = camera_protocol::wire;
namespace ws = camera_protocol::ws;
using camera_protocol::IoError;
using camera_protocol::Socket;

constexpr std::uint64_t STATS_INTERVAL_US = 1'000'000;
// The longest read, so that wishes, statistics and a closed feed are acted on
// promptly.
constexpr std::uint64_t MAX_READ_US = 100'000;
// The control byte's top bit says that the phone's app switches its sound on
// request.
constexpr std::uint8_t SOUND_SWITCHABLE = 0x80;

// One call of the play loop: the only user of its connection.
class PhonePlay {
  public:
    // The silence clock starts here, so a phone that never sends anything is given up once
    // before_hello_us has passed since construction.
    PhonePlay(Service& service, Feed& feed, Socket& stream, bool over_cable,
              const SilenceLimits& limits)
        : service_(service), feed_(feed), stream_(stream), over_cable_(over_cable), limits_(limits),
          last_message_us_(camera_protocol::now_us()),
          next_stats_us_(last_message_us_ + STATS_INTERVAL_US) {}

    // Every end that leaves the connection usable says so with a close
    // frame: the code of a refusal when there was one, 1000 otherwise.
    PlayEnd run() {
        PlayEnd end = loop();
        // Checked only after the loop: a refusal has already sent its own code and must not be
        // followed by a second close frame, and a lost connection takes no more writes.
        if (!close_sent_ && !connection_gone_) {
            close(ingest::CLOSE_NORMAL, {});
        }
        return end;
    }

  private:
    PlayEnd loop() {
        while (true) {
            // Looked at on every pass, so a closed feed is noticed after at most one read wait.
            // The empty PlayEnd carries neither a text nor a cable connection.
            if (feed_.closed()) {
                return {};
            }
            if (auto end = answer_wishes()) {
                return std::move(*end);
            }
            std::uint64_t now = camera_protocol::now_us();
            if (now >= next_stats_us_) {
                // The window may have nothing to report; the next due time moves on all the same.
                if (auto stats = window_.tick(now)) {
                    if (auto sent = send(stream_, wire::HubMessage{*stats}); !sent) {
                        return lost(sent.error());
                    }
                }
                // Counted from now rather than from the missed due time, so a late pass is not
                // followed by a burst of catch-up reports.
                next_stats_us_ = now + STATS_INTERVAL_US;
            }
            // Only a Wi-Fi connection can be replaced. The admitted cable connection travels to
            // the caller in the PlayEnd, while run() closes this one normally.
            if (!over_cable_) {
                if (auto cable = take_cable()) {
                    return PlayEnd{std::nullopt, std::move(*cable)};
                }
            }
            const std::uint64_t limit =
                session_.said_hello() ? limits_.after_hello_us : limits_.before_hello_us;
            // The first comparison guards the unsigned subtraction: a clock reading before the
            // last message would wrap to a huge silence and end the connection. With the last
            // message at 10,000,000 and a limit of 5,000,000, the first pass at 15,000,000 or
            // later gives up.
            if (now >= last_message_us_ && now - last_message_us_ >= limit) {
                return outcome("nothing from the phone for " + std::to_string(limit / 1'000'000) +
                               " s");
            }
            // Sleeps no longer than until the next statistics: due in 30,000 us, the read waits
            // 30,000; due in 700,000 us, it is capped at 100,000.
            const std::uint64_t wait =
                std::min(next_stats_us_ > now ? next_stats_us_ - now : 0, MAX_READ_US);
            message_reader::ReadOutcome read = reader_.next(stream_, wait);
            if (auto failure = ingest::unread(read)) {
                // These two outcomes mean that the connection itself is gone, so no close frame is
                // tried. After other failures it can still be written to, and the phone is told of
                // a protocol error.
                if (std::holds_alternative<message_reader::Ended>(read) ||
                    std::holds_alternative<message_reader::IoFailure>(read)) {
                    connection_gone_ = true;
                } else {
                    close(ingest::CLOSE_PROTOCOL_ERROR, {});
                }
                return outcome(std::move(*failure));
            }
            // A read that brought neither a failure nor a message simply starts the next pass.
            if (const auto* message = std::get_if<message_reader::MessageView>(&read)) {
                if (auto end = take(*message)) {
                    return std::move(*end);
                }
            }
        }
    }

    // The first part of a PlayEnd is the text saying why play ended, the second a cable connection
    // to go on with. No end in this class sets both.
    static PlayEnd outcome(std::string text) { return PlayEnd{std::move(text), std::nullopt}; }

    // A failed write: the connection is no longer usable.
    PlayEnd lost(const IoError& error) {
        connection_gone_ = true;
        return outcome("the connection was lost: " + error.message);
    }

    void close(std::uint16_t code, std::string_view reason) {
        send_close(stream_, code, reason);
        // Set even if the write failed, since send_close reports no error; run() then does not try
        // a second close.
        close_sent_ = true;
    }

    // What the subscribers want of the phone: a key frame, and its sound on
    // or off (once the phone has said that it can switch it).
    std::optional<PlayEnd> answer_wishes() {
        const Feed::Wishes wishes = feed_.take_wishes();
        if (wishes.key_frame_wanted) {
            if (auto sent = send(stream_, wire::HubMessage{wire::KeyFrameRequest{}}); !sent) {
                return lost(sent.error());
            }
        }
        // The phone's last control byte must have the top bit set: 0x83 & 0x80 is 0x80 and passes,
        // 0x03 gives 0 and does not. An empty sound_sent_ differs from both true and false, so the
        // first wish is sent even when it is "off".
        if (controls_seen_ && (control_byte_ & SOUND_SWITCHABLE) != 0 &&
            sound_sent_ != wishes.sound_wanted) {
            auto sent = send(stream_, wire::HubMessage{wire::SoundWanted{wishes.sound_wanted}});
            if (!sent) {
                return lost(sent.error());
            }
            // Recorded only after a successful write; from then on a message goes out only when
            // the wish changes.
            sound_sent_ = wishes.sound_wanted;
        }
        return std::nullopt;
    }

    // A cable connection of the same phone, admitted to replace this Wi-Fi
    // connection; none when there is none or it was turned away.
    std::optional<CableHandover> take_cable() {
        std::optional<CableHandover> handed = feed_.take_handover();
        if (!handed) {
            return std::nullopt;
        }
        const Admission admission =
            service_.admit(feed_, Route::usb(handed->device), handed->connection, handed->request);
        switch (admission.kind) {
        case Admission::Kind::admitted:
            return handed;
        case Admission::Kind::refused:
            service_.log(feed_.id() + ": stays on Wi-Fi: " + admission.text);
            break;
        case Admission::Kind::not_admitted:
            break;
        }
        // Both ways of being turned away arrive here: the cable connection is closed and play goes
        // on over Wi-Fi.
        handed->connection.close();
        return std::nullopt;
    }

    std::optional<PlayEnd> take(const message_reader::MessageView& message) {
        // Read afresh, since the read may have waited since the loop took its time. Every message
        // counts as a sign of life, including pings and those ignored below.
        const std::uint64_t now = camera_protocol::now_us();
        last_message_us_ = now;
        // The phone's close does not set connection_gone_, so run() still answers it with a close
        // frame.
        if (message.opcode == ws::opcode::close) {
            if (auto reason = ingest::closed(message.payload)) {
                // The status takes a copy of the text, so this has to come before the text is
                // moved out on the way back.
                feed_.set_status(DirectStatus::Ended{std::make_shared<const std::string>(*reason)});
                return outcome(std::move(*reason));
            }
            return outcome("the phone closed the connection");
        }
        if (message.opcode == ws::opcode::ping) {
            return answer_ping(message.payload);
        }
        // Other kinds, such as text messages, are ignored and do not end play.
        if (message.opcode != ws::opcode::binary) {
            return std::nullopt;
        }
        auto accepted = session_.accept(message.payload, now);
        if (!accepted) {
            const ingest::Close& refusal = accepted.error();
            close(refusal.code, refusal.reason);
            return outcome(refusal.reason);
        }
        // The session's reply goes out before the message is acted on, so it precedes a key frame
        // request that act() may send.
        if (accepted->reply) {
            if (auto sent = send(stream_, *accepted->reply); !sent) {
                return lost(sent.error());
            }
        }
        return act(*accepted, message.payload);
    }

    // A WebSocket ping gets a pong with the same payload (the reader has
    // refused one longer than a control frame may be).
    std::optional<PlayEnd> answer_ping(std::span<const std::uint8_t> payload) {
        if (auto sent = send_pong(stream_, payload); !sent) {
            return lost(sent.error());
        }
        return std::nullopt;
    }

    // The payload still lies in the reader's buffer, so whatever is to outlive this call must go
    // through share(). Accepted messages of other kinds need no action.
    std::optional<PlayEnd> act(const ingest::Accepted& accepted,
                               std::span<const std::uint8_t> payload) {
        if (const auto* hello = accepted.get_if<wire::Hello>()) {
            feed_.set_status(DirectStatus::Streaming{});
            service_.served(feed_.id(), hello->name, over_cable_);
        } else if (accepted.get_if<wire::StreamConfig>() != nullptr) {
            feed_.hand(FrameKind::config, share(payload));
        } else if (const auto* frame = accepted.get_if<ingest::Accepted::Frame>()) {
            window_.frame(*frame);
            // The track is tested first: a frame on the sound track is sound even if it is marked
            // as key.
            const FrameKind kind = frame->track == wire::Track::sound ? FrameKind::sound
                                   : frame->key                       ? FrameKind::key_video
                                                                      : FrameKind::video;
            if (feed_.hand(kind, share(payload))) {
                // A subscriber fell behind and waits for a key frame.
                if (auto sent = send(stream_, wire::HubMessage{wire::KeyFrameRequest{}}); !sent) {
                    return lost(sent.error());
                }
            }
        } else if (const auto* controls = accepted.get_if<wire::Controls>()) {
            // Only remembered here; answer_wishes() acts on it in the next pass.
            controls_seen_ = true;
            control_byte_ = controls->control_byte;
        }
        return std::nullopt;
    }

    // The one copy of a message out of the reader's buffer; every subscriber
    // shares it.
    static SharedBytes share(std::span<const std::uint8_t> payload) {
        return std::make_shared<const std::vector<std::uint8_t>>(payload.begin(), payload.end());
    }

    // Held by reference: the service, the feed and the socket must outlive this object.
    Service& service_;
    Feed& feed_;
    Socket& stream_;
    const bool over_cable_;
    const SilenceLimits limits_;

    ingest::IngestSession session_;
    ingest::HubStatsWindow window_;
    message_reader::Reader reader_;
    // Must stay declared before next_stats_us_, whose initial value is computed from it; members
    // are initialised in order of declaration.
    std::uint64_t last_message_us_;
    std::uint64_t next_stats_us_;
    bool controls_seen_ = false;
    std::uint8_t control_byte_ = 0;
    std::optional<bool> sound_sent_;
    bool close_sent_ = false;
    // The peer ended the stream or a read or write failed.
    bool connection_gone_ = false;
};

} // namespace

PlayEnd play_phone(Service& service, Feed& feed, Socket& stream, bool over_cable,
                   const SilenceLimits& limits) {
    // The object lives for this one call, so the session, reader and statistics start afresh with
    // each connection.
    return PhonePlay(service, feed, stream, over_cable, limits).run();
}

PlayEnd Service::play(Feed& feed, Socket& stream, bool over_cable) {
    return play_phone(*this, feed, stream, over_cable, SilenceLimits{});
}

camera_protocol::IoResult<void> send(Socket& stream, const wire::HubMessage& message) {
    const std::vector<std::uint8_t> bytes = wire::HubMessage::to_vec(message);
    const std::array<ws::Bytes, 1> parts{ws::Bytes(bytes)};
    std::vector<std::uint8_t> scratch;
    return ws::write_message(stream, ws::opcode::binary, parts, std::nullopt, scratch);
}

camera_protocol::IoResult<void> send_pong(Socket& stream, std::span<const std::uint8_t> payload) {
    const std::array<ws::Bytes, 1> parts{ws::Bytes(payload)};
    std::vector<std::uint8_t> scratch;
    return ws::write_message(stream, ws::opcode::pong, parts, std::nullopt, scratch);
}

void send_close(Socket& stream, std::uint16_t code, std::string_view reason) {
    // The code goes first, high byte first: 1000 is 0x03E8 and becomes 0x03, 0xE8. The reason
    // follows in the same payload, and an empty one leaves just these two bytes.
    const std::array<std::uint8_t, 2> code_bytes{static_cast<std::uint8_t>(code >> 8),
                                                 static_cast<std::uint8_t>(code & 0xFF)};
    const std::array<ws::Bytes, 2> parts{
        ws::Bytes(code_bytes),
        ws::Bytes(reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size())};
    std::vector<std::uint8_t> scratch;
    [[maybe_unused]] auto written =
        ws::write_message(stream, ws::opcode::close, parts, std::nullopt, scratch);
}

} // namespace obs_camera_plugin::direct
