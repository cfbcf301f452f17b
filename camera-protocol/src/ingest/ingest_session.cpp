/*
 * Checks each message from the camera against the order the protocol asks for and turns it into an
 * Accepted value or a Close. accept decodes the payload and passes it to greet until a hello has
 * been stored; after that it branches on the kind of message. A stream-config has to come before
 * the first frame, and it sets the epoch and restarts the sequence numbers that take_frame checks.
 * Pings feed the clock estimate, whose current offset is attached to each frame taken.
 */
#include "camera_protocol/ingest.hpp"

#include <type_traits>
#include <utility>

namespace camera_protocol::ingest {
namespace {

Unexpected<Close> refuse(std::string reason, std::uint16_t code = CLOSE_PROTOCOL_ERROR) {
    return unexpected(Close{std::move(reason), std::nullopt, code});
}

} // namespace

Expected<Accepted, Close> IngestSession::accept(std::span<const std::uint8_t> payload,
                                                std::uint64_t now_us) {
    auto decoded = wire::CameraMessage::decode(payload);
    if (!decoded) {
        return refuse(std::string(decoded.error().text()));
    }
    wire::CameraMessage message = std::move(decoded).value();
    if (!hello_) {
        auto* hello = message.get_if<wire::Hello>();
        if (hello == nullptr) {
            return refuse("expected hello first");
        }
        return greet(std::move(*hello));
    }
    return std::visit(
        [&](auto& kind) -> Expected<Accepted, Close> {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, wire::Hello>) {
                return refuse("hello sent twice");
            } else if constexpr (std::is_same_v<Kind, wire::StreamConfig>) {
                // Copied before kind is moved into the result below. expected_ then returns to 0
                // for the tracks, while frames_ and missing_ keep their running totals.
                config_ = kind;
                epoch_ = kind.epoch;
                expected_ = {};
                return Accepted{std::move(kind), std::nullopt};
            } else if constexpr (std::is_same_v<Kind, wire::Frame>) {
                return take_frame(kind, now_us);
            } else if constexpr (std::is_same_v<Kind, wire::Ping>) {
                return answer_ping(kind, now_us);
            } else if constexpr (std::is_same_v<Kind, wire::Controls>) {
                return Accepted{kind, std::nullopt};
            } else {
                return Accepted{Accepted::Other{}, std::nullopt};
            }
        },
        message.kind);
}

Expected<Accepted, Close> IngestSession::greet(wire::Hello hello) {
    // The refusal carries the Hello: an older or newer camera still told us
    // who it is, and the caller may want to say so.
    if (hello.version < wire::PROTOCOL_VERSION) {
        return unexpected(Close{"Update Brannovale Camera from the App Store", std::move(hello),
                                CLOSE_CAMERA_OLDER});
    }
    if (hello.version > wire::PROTOCOL_VERSION) {
        return unexpected(
            Close{"Update Brannovale on the computer", std::move(hello), CLOSE_CAMERA_NEWER});
    }
    // Stored only when the versions are equal; after a refusal accept would still be waiting for a
    // hello.
    hello_ = hello;
    return Accepted{std::move(hello), std::nullopt};
}

Expected<Accepted, Close> IngestSession::take_frame(const wire::Frame& frame,
                                                    std::uint64_t now_us) {
    if (!config_) {
        return refuse("frame before stream-config");
    }
    if (frame.epoch != epoch_) {
        return refuse("frame from another epoch");
    }
    const std::size_t track = index(frame.track);
    if (frame.seq < expected_[track]) {
        return refuse("sequence number went backwards");
    }
    // With 5 expected and 8 received the gap is 3, and 9 is expected next, so a repeated 8 is
    // refused above. A first frame numbered 2 counts as a gap of 2.
    const std::uint32_t gap = frame.seq - expected_[track];
    // Wraps after 2^32 - 1 on purpose: the numbering then starts over.
    expected_[track] = frame.seq + 1;
    frames_[track] += 1;
    missing_[track] += gap;
    return Accepted{Accepted::Frame{clock_.offset_us(), frame.capture_us, now_us, frame.track,
                                    frame.key_frame, gap},
                    std::nullopt};
}

Accepted IngestSession::answer_ping(const wire::Ping& ping, std::uint64_t now_us) {
    // The previous Pong's arrival, reported in this Ping, closes one round
    // trip: the previous Ping's send time on the camera's clock, our answer's
    // time on ours, and its arrival on the camera's.
    std::optional<ClockSample> sample;
    // Zero means no arrival was reported. If Ping 7 left at 1,000, reached us at 5,000 and its
    // Pong arrived at 1,400, the round trip is 400 and the offset 5,000 - 1,200 = 3,800.
    if (last_ping_ && ping.pong_received_us != 0 && ping.pong_seq == last_ping_->seq) {
        sample = clock_.add(last_ping_->camera_us, last_ping_->arrival_us, ping.pong_received_us);
    }
    // Replaced only after the sample is taken, which needs the previous Ping's times.
    last_ping_ = LastPing{ping.seq, ping.camera_us, now_us};
    wire::Pong pong{ping.seq, ping.camera_us, now_us};
    return Accepted{Accepted::ClockProbe{sample}, wire::HubMessage{pong}};
}

} // namespace camera_protocol::ingest
