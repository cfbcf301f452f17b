// The binary messages a camera sends (tags 1-8), their errors, and the text
// helpers shared by every message family. Integers and floats are
// little-endian; floats are IEEE 754 single precision.
#pragma once

#include "camera_protocol/expected.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace camera_protocol::wire {

// The protocol version carried in Hello.
inline constexpr std::uint16_t PROTOCOL_VERSION = 5;

// Why a message did not decode: one fixed text, nothing else.
class WireError {
  public:
    constexpr WireError() = default;
    template <std::size_t N>
    consteval explicit WireError(const char (&text)[N]) : text_(text, N - 1) {}

    constexpr std::string_view text() const { return text_; }
    friend constexpr bool operator==(const WireError& a, const WireError& b) {
        return a.text_ == b.text_;
    }

  private:
    std::string_view text_;
};

std::ostream& operator<<(std::ostream& out, const WireError& error);

inline constexpr WireError EMPTY_MESSAGE{"empty message"};
inline constexpr WireError TRUNCATED{"message is truncated"};
inline constexpr WireError NOT_UTF8{"text is not UTF-8"};
inline constexpr WireError UNKNOWN_VIDEO_CODEC{"unknown video codec"};
inline constexpr WireError UNKNOWN_AUDIO_CODEC{"unknown audio codec"};
inline constexpr WireError UNKNOWN_TRACK{"unknown track"};
inline constexpr WireError UNKNOWN_LENS{"unknown lens"};
inline constexpr WireError UNKNOWN_FOCUS_MODE{"unknown focus mode"};
inline constexpr WireError NOT_A_FLAG{"a flag is 0 or 1"};

template <class T> using WireResult = Expected<T, WireError>;

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// character boundary (for UTF-8 input).
std::string_view cut_at_boundary(std::string_view text, std::size_t max_bytes);

// The form in which a camera name is sent and shown: white space trimmed from
// both ends, cut to at most 63 bytes on a character boundary, trimmed at the
// end again. Nothing left is none.
std::optional<std::string> camera_name(std::string_view text);

// A cursor over a received message.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;

    std::size_t remaining() const { return bytes.size() - pos; }

    // One length byte n and n bytes of UTF-8. Advances past the text on
    // success only. Errors: "message is truncated", "text is not UTF-8".
    static WireResult<std::string> str8(Reader& reader);
};

// Appends `text` as str8: cut to at most 255 bytes on a character boundary.
void put_str8(std::vector<std::uint8_t>& out, std::string_view text);

// ---- Message kinds ------------------------------------------------------

// Any message whose tag (or Control command) this side does not know. It is
// accepted, ignored, and encodes to nothing. `tag` is the first byte seen.
struct Unknown {
    std::uint8_t tag = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

// Tag 1.
struct Hello {
    std::uint16_t version = PROTOCOL_VERSION;
    std::string id;
    std::string kind; // the plug-in's sender sends "OBS"
    std::string name;
    friend bool operator==(const Hello&, const Hello&) = default;
};

enum class VideoCodec : std::uint8_t { hevc = 1, h264 = 2 };

// The sound part of a StreamConfig (sound codec 1, AAC).
struct AacSound {
    std::uint32_t sample_rate = 48000;
    std::uint8_t channels = 2;
    std::vector<std::uint8_t> config; // AudioSpecificConfig, below 65,536 bytes
    friend bool operator==(const AacSound&, const AacSound&) = default;
};

// Tag 2.
struct StreamConfig {
    std::uint32_t epoch = 0;
    VideoCodec codec = VideoCodec::hevc;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t fps = 0;
    std::vector<std::uint8_t> record; // hvcC or avcC record, below 4 GiB
    std::optional<AacSound> sound;    // none: sound codec 0
    friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

enum class Track : std::uint8_t { video = 0, sound = 1 };

// Tag 3. A decoded Frame's data views the received bytes.
struct Frame {
    std::uint32_t epoch = 0;
    Track track = Track::video;
    bool key_frame = false; // bit 0 of its byte
    std::uint32_t seq = 0;
    std::uint64_t capture_us = 0;
    std::uint64_t submitted_us = 0;
    std::uint32_t duration_us = 0;
    std::span<const std::uint8_t> data;

    // Equal fields and equal data bytes.
    friend bool operator==(const Frame& a, const Frame& b);
};

inline constexpr std::size_t FRAME_HEAD_LEN = 31;

// The Frame's 31-byte head alone (its data is not read): send it and then the
// data as two parts of one message; the bytes are those of encode.
std::array<std::uint8_t, FRAME_HEAD_LEN> frame_head(const Frame& frame);

// Tag 4.
struct Stats {
    std::uint8_t device1 = 0;      // passed through; the plug-in sends 0
    std::uint8_t device2 = 255;    // passed through; the plug-in sends 255
    bool device_flag = false;      // bit 0; passed through
    std::uint16_t fps_x100 = 0;    // video Frames sent in the last second x 100
    std::uint32_t sent_bits = 0;   // bits of video Frames (head included), last second
    std::uint32_t target_bits = 0; // bit rate the camera encodes at
    std::uint32_t queued_us = 0;
    std::uint32_t rtt_us = 0;
    std::uint32_t dropped = 0;
    friend bool operator==(const Stats&, const Stats&) = default;
};

// Tag 5.
struct Ping {
    std::uint32_t seq = 0;
    std::uint64_t camera_us = 0;
    std::uint32_t pong_seq = 0;         // 0 if no Pong yet
    std::uint64_t pong_received_us = 0; // 0 if no Pong yet
    friend bool operator==(const Ping&, const Ping&) = default;
};

// Tag 6, 87 bytes: the phone's control state, carried opaquely except for
// `control_byte` (its top bit is read by the direct service).
struct Controls {
    std::array<float, 18> values{};         // control values 1-18
    std::array<std::uint16_t, 5> numbers{}; // control numbers 1-5
    std::uint8_t control_byte = 0;
    std::uint8_t lens = 0;       // 0-3
    std::uint8_t focus_mode = 0; // 0-2
    std::uint8_t flags = 0;      // seven flags in bits 0-6; bit 7 is dropped
    friend bool operator==(const Controls&, const Controls&) = default;
};

// Tag 7.
struct Name {
    std::string name;
    friend bool operator==(const Name&, const Name&) = default;
};

// Tag 8.
struct ObsSource {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool showing = false;
    friend bool operator==(const ObsSource&, const ObsSource&) = default;
};

// Each kind appends its encoded message to `out` (never fails on valid input).
// Preconditions, checked always (a violation aborts): a StreamConfig's record
// is below 4 GiB and its AudioSpecificConfig below 65,536 bytes.
void encode(const Unknown& message, std::vector<std::uint8_t>& out); // appends nothing
void encode(const Hello& message, std::vector<std::uint8_t>& out);
void encode(const StreamConfig& message, std::vector<std::uint8_t>& out);
void encode(const Frame& message, std::vector<std::uint8_t>& out);
void encode(const Stats& message, std::vector<std::uint8_t>& out);
void encode(const Ping& message, std::vector<std::uint8_t>& out);
void encode(const Controls& message, std::vector<std::uint8_t>& out);
void encode(const Name& message, std::vector<std::uint8_t>& out);
void encode(const ObsSource& message, std::vector<std::uint8_t>& out);

// What a camera sends: one tagged value.
struct CameraMessage {
    using Kind =
        std::variant<Hello, StreamConfig, Frame, Stats, Ping, Controls, Name, ObsSource, Unknown>;
    Kind kind;

    template <class T> const T* get_if() const { return std::get_if<T>(&kind); }
    template <class T> T* get_if() { return std::get_if<T>(&kind); }

    // A Frame's data views `bytes`; other kinds own what they hold.
    static WireResult<CameraMessage> decode(std::span<const std::uint8_t> bytes);
    // Appends the encoded message; Unknown appends nothing.
    static void encode(const CameraMessage& message, std::vector<std::uint8_t>& out);

    friend bool operator==(const CameraMessage&, const CameraMessage&) = default;
};

} // namespace camera_protocol::wire
