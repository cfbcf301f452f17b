// Receiving a camera's stream as a hub: the checks every camera message must
// pass, the clock probes answered with a Pong, the link statistics reported
// back to the camera about once a second, and the texts with which a
// connection to a camera ends. Nothing here does I/O.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/pacing.hpp"
#include "camera_protocol/wire.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace camera_protocol::ingest {

// WebSocket close codes used on a camera's connection.
inline constexpr std::uint16_t CLOSE_NORMAL = 1000;
inline constexpr std::uint16_t CLOSE_PROTOCOL_ERROR = 1002;
// The camera's protocol is older, respectively newer, than ours.
inline constexpr std::uint16_t CLOSE_CAMERA_OLDER = 4001;
inline constexpr std::uint16_t CLOSE_CAMERA_NEWER = 4002;

// A refused message: the connection is to be closed with this code and reason.
struct Close {
    std::string reason;
    // The refused Hello, when the refusal is about the camera's version.
    std::optional<wire::Hello> hello;
    std::uint16_t code = CLOSE_PROTOCOL_ERROR;

    friend bool operator==(const Close&, const Close&) = default;
};

// A valid message, as far as the receiver acts on it.
struct Accepted {
    // A picture or sound packet that follows its predecessor in sequence.
    struct Frame {
        // Hub clock minus camera clock, once the clock probes gave one.
        std::optional<std::int64_t> offset_us;
        std::uint64_t capture_us = 0; // camera's clock
        std::uint64_t arrival_us = 0; // hub's clock
        wire::Track track = wire::Track::video;
        bool key = false;
        // Sequence numbers skipped right before this one.
        std::uint32_t gap = 0;

        friend bool operator==(const Frame&, const Frame&) = default;
    };
    // A clock probe (Ping); its Pong is the reply.
    struct ClockProbe {
        // What the estimator took from it: none unless the Ping reported the
        // arrival of the Pong that answered the previous Ping.
        std::optional<ClockSample> sample;

        friend bool operator==(const ClockProbe&, const ClockProbe&) = default;
    };
    // Stats, Name, ObsSource and unknown kinds: valid, and of no use here.
    struct Other {
        friend bool operator==(const Other&, const Other&) = default;
    };

    using Kind =
        std::variant<wire::Hello, wire::StreamConfig, Frame, ClockProbe, wire::Controls, Other>;
    Kind kind;
    // To be sent to the camera at once, before anything else is done with it.
    std::optional<wire::HubMessage> reply;

    template <class T> const T* get_if() const { return std::get_if<T>(&kind); }

    friend bool operator==(const Accepted&, const Accepted&) = default;
};

// The state of one camera connection as seen by the hub: it must say Hello
// (in our protocol version) first and exactly once, send a StreamConfig
// before any Frame, and number the Frames of each track upwards within the
// configuration's epoch.
class IngestSession {
  public:
    // `payload`: one binary message as received; `now_us`: its arrival on the
    // hub's clock.
    Expected<Accepted, Close> accept(std::span<const std::uint8_t> payload, std::uint64_t now_us);

    bool said_hello() const { return hello_.has_value(); }
    std::optional<std::int64_t> offset_us() const { return clock_.offset_us(); }
    // Per track (video, sound): frames accepted, and sequence numbers skipped.
    std::uint64_t frames(wire::Track track) const { return frames_[index(track)]; }
    std::uint64_t missing(wire::Track track) const { return missing_[index(track)]; }

  private:
    struct LastPing {
        std::uint32_t seq = 0;
        std::uint64_t camera_us = 0;
        std::uint64_t arrival_us = 0;
    };

    static std::size_t index(wire::Track track) { return static_cast<std::size_t>(track); }

    Expected<Accepted, Close> greet(wire::Hello hello);
    Expected<Accepted, Close> take_frame(const wire::Frame& frame, std::uint64_t now_us);
    Accepted answer_ping(const wire::Ping& ping, std::uint64_t now_us);

    std::optional<LastPing> last_ping_;
    ClockEstimator clock_;
    std::optional<wire::Hello> hello_;
    std::optional<wire::StreamConfig> config_;
    std::uint32_t epoch_ = 0;
    std::array<std::uint32_t, 2> expected_{};
    std::array<std::uint64_t, 2> frames_{};
    std::array<std::uint64_t, 2> missing_{};
};

// The link statistics of one connection, gathered per window of about a
// second from the video frames' arrival and reported with HubStats.
class HubStatsWindow {
  public:
    // A window is reported only once it has lasted this long.
    static constexpr std::uint64_t MIN_WINDOW_US = 500'000;
    // Quality is good with gaps up to this and no frame missing...
    static constexpr std::uint64_t GOOD_GAP_US = 50'000;
    // ...and fair up to this.
    static constexpr std::uint64_t FAIR_GAP_US = 200'000;

    // Counts a video frame; sound frames are not counted.
    void frame(const Accepted::Frame& frame);
    // The statistics of the window that ends now, and a new window; none
    // before the first frame or while the window is younger than
    // MIN_WINDOW_US.
    std::optional<wire::HubStats> tick(std::uint64_t now_us);

  private:
    bool started_ = false;
    std::uint64_t last_ = 0;
    std::vector<std::int64_t> latencies_;
    std::uint64_t missing_total_ = 0;
    std::uint64_t missing_in_window_ = 0;
    std::uint64_t longest_gap_ = 0;
    std::uint64_t window_start_ = 0;
    std::uint32_t frames_ = 0;
};

// The reason in a close frame's payload, after its 2-byte code, as UTF-8 with
// ill-formed bytes replaced; none when there is no reason.
std::optional<std::string> closed(std::span<const std::uint8_t> payload);

// The text with which a connection ends after a failed read; none for a
// message or nothing yet, which are not failures.
std::optional<std::string> unread(const message_reader::ReadOutcome& outcome);

} // namespace camera_protocol::ingest
