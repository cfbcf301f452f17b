// The binary messages of the hub (Orvanta, or the plug-in acting as a hub for
// phones) and of viewers: hub to camera (0x81-0x87), viewer to hub
// (0xC1-0xC3) and hub to viewer (0xC8-0xCA plus every camera message).
#pragma once

#include "camera_protocol/wire_camera.hpp"

namespace camera_protocol::wire {

inline constexpr WireError UNKNOWN_SIGNAL{"unknown signal"};
inline constexpr WireError BAD_REPLAY_SPEED{"a replay speed is 1 to 100 percent"};

// ---- Hub to camera ------------------------------------------------------

// 0x81: answers a Ping. echo_us is the Ping's camera_us unchanged.
struct Pong {
    std::uint32_t seq = 0;
    std::uint64_t echo_us = 0;
    std::uint64_t hub_us = 0;
    friend bool operator==(const Pong&, const Pong&) = default;
};

// 0x82: the camera's next picture should be a key frame.
struct KeyFrameRequest {
    friend bool operator==(const KeyFrameRequest&, const KeyFrameRequest&) = default;
};

// 0x83: the bit rate the camera should aim for.
struct BitRate {
    std::uint32_t bits_per_second = 0;
    friend bool operator==(const BitRate&, const BitRate&) = default;
};

enum class Signal : std::uint8_t { poor = 1, fair = 2, good = 3 };

// 0x84: the hub's statistics of the camera's stream.
struct HubStats {
    std::uint32_t frames = 0;  // video frames received in the last window
    std::uint32_t missing = 0; // frames missed since the connection began
    std::uint32_t median_delay_us = 0;
    std::uint32_t p95_delay_us = 0;
    std::uint32_t max_gap_us = 0;
    Signal signal = Signal::good;
    friend bool operator==(const HubStats&, const HubStats&) = default;
};

// The payload of a Control message: a command code 0-17 and the fields that
// code carries (the others are ignored on encoding, zero after decoding, and
// not compared):
//   0: choice = lens 0-3           1: choice = focus mode 0-2
//   2: first, second               3, 4, 10, 14, 15: first
//   5, 11, 13, 17: choice = flag   6, 7, 16: nothing
//   8, 12: number                  9: first, then choice = flag
// Apart from lens and focus mode, the meanings belong to the camera app.
struct Command {
    std::uint8_t code = 6;
    std::uint8_t choice = 0;
    float first = 0;
    float second = 0;
    std::uint16_t number = 0;

    static constexpr std::uint8_t MAX_CODE = 17;
    friend bool operator==(const Command& a, const Command& b);
};

// 0x85.
struct Control {
    Command command;
    friend bool operator==(const Control&, const Control&) = default;
};

// 0x86: the hub's display name.
struct HubName {
    std::string name;
    friend bool operator==(const HubName&, const HubName&) = default;
};

// 0x87: whether the receiver wants the camera's sound.
struct SoundWanted {
    bool wanted = false;
    friend bool operator==(const SoundWanted&, const SoundWanted&) = default;
};

void encode(const Pong& message, std::vector<std::uint8_t>& out);
void encode(const KeyFrameRequest& message, std::vector<std::uint8_t>& out);
void encode(const BitRate& message, std::vector<std::uint8_t>& out);
void encode(const HubStats& message, std::vector<std::uint8_t>& out);
void encode(const Control& message, std::vector<std::uint8_t>& out);
void encode(const HubName& message, std::vector<std::uint8_t>& out);
void encode(const SoundWanted& message, std::vector<std::uint8_t>& out);

struct HubMessage {
    using Kind = std::variant<Pong, KeyFrameRequest, BitRate, HubStats, Control, HubName,
                              SoundWanted, Unknown>;
    Kind kind;

    template <class T> const T* get_if() const { return std::get_if<T>(&kind); }
    template <class T> T* get_if() { return std::get_if<T>(&kind); }

    // A Control with a command above 17 is Unknown, not an error.
    static WireResult<HubMessage> decode(std::span<const std::uint8_t> bytes);
    // Appends; Unknown appends nothing.
    static void encode(const HubMessage& message, std::vector<std::uint8_t>& out);
    // A new buffer (initial capacity 26) holding the encoded message.
    static std::vector<std::uint8_t> to_vec(const HubMessage& message);

    friend bool operator==(const HubMessage&, const HubMessage&) = default;
};

// ---- Viewer to hub ------------------------------------------------------

// 0xC1: whether the viewer wants the camera's sound.
struct Sound {
    bool wanted = false;
    friend bool operator==(const Sound&, const Sound&) = default;
};

// 0xC2: the replay viewer has prepared the task's clip and is ready to play.
struct Ready {
    std::uint32_t task = 0;
    friend bool operator==(const Ready&, const Ready&) = default;
};

// 0xC3: the replay viewer finished the task's clip.
struct Done {
    std::uint32_t task = 0;
    friend bool operator==(const Done&, const Done&) = default;
};

void encode(const Sound& message, std::vector<std::uint8_t>& out);
void encode(const Ready& message, std::vector<std::uint8_t>& out);
void encode(const Done& message, std::vector<std::uint8_t>& out);

struct ViewerToHub {
    using Kind = std::variant<Sound, Ready, Done>;
    Kind kind;

    template <class T> const T* get_if() const { return std::get_if<T>(&kind); }

    static void encode(const ViewerToHub& message, std::vector<std::uint8_t>& out);
    // A new buffer (initial capacity 5) holding the encoded message.
    static std::vector<std::uint8_t> to_vec(const ViewerToHub& message);
    // The hub's side, for simulators and tests: tags 0xC1-0xC3, anything else
    // is none. Errors: "empty message", "message is truncated", "a flag is 0 or 1".
    static WireResult<std::optional<ViewerToHub>> decode(std::span<const std::uint8_t> bytes);

    friend bool operator==(const ViewerToHub&, const ViewerToHub&) = default;
};

// ---- Hub to viewer ------------------------------------------------------

// 0xC8: prepare a clip of the recorded stream, from_us to to_us on the
// camera's capture time line, to be played at `speed` percent.
struct Clip {
    std::uint32_t task = 0;
    std::uint64_t from_us = 0;
    std::uint64_t to_us = 0;
    std::uint8_t speed = 100; // 1-100; absent on the wire means 100
    friend bool operator==(const Clip&, const Clip&) = default;
};

// 0xC9: start playing the prepared clip.
struct Play {
    std::uint32_t task = 0;
    friend bool operator==(const Play&, const Play&) = default;
};

// 0xCA: the task is over.
struct End {
    std::uint32_t task = 0;
    friend bool operator==(const End&, const End&) = default;
};

// Clip is always written with its speed byte (22 bytes).
void encode(const Clip& message, std::vector<std::uint8_t>& out);
void encode(const Play& message, std::vector<std::uint8_t>& out);
void encode(const End& message, std::vector<std::uint8_t>& out);

struct HubToViewer {
    using Kind = std::variant<Clip, Play, End, Hello, StreamConfig, Frame, Stats, Ping, Controls,
                              Name, ObsSource, Unknown>;
    Kind kind;

    template <class T> const T* get_if() const { return std::get_if<T>(&kind); }
    template <class T> T* get_if() { return std::get_if<T>(&kind); }

    // Tags 0xC8-0xCA here, every other tag (and empty input) as a camera
    // message, whose errors are returned unchanged. A Frame's data views
    // `bytes`.
    static WireResult<HubToViewer> decode(std::span<const std::uint8_t> bytes);
    // The hub's side, for simulators and tests. Unknown appends nothing.
    static void encode(const HubToViewer& message, std::vector<std::uint8_t>& out);

    friend bool operator==(const HubToViewer&, const HubToViewer&) = default;
};

} // namespace camera_protocol::wire
