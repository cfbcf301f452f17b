// The camera side of the camera protocol: an encoded stream (video frames and
// sound packets with their stream setup) delivered to the hub over one
// WebSocket connection, with the bit rate adapted to the connection and media
// dropped when the connection falls behind. The sender keeps its connection
// by itself: it reconnects after failures with a growing pause, waits 10 s
// after the hub refused the camera, and starts a new epoch whenever the
// stream changes.
//
// No call waits on the network; dropping the sender waits at most 250 ms for
// the connection to close, plus its threads' exit.
#pragma once

#include "camera_protocol/wire_camera.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace camera_protocol::sender {

inline constexpr std::string_view INGEST_PATH = "/local/camera/v1/ingest";
inline constexpr std::uint32_t MIN_BITRATE = 1'000'000;

struct SenderConfig {
    std::string id; // the camera's identity, sent in the Hello
    std::string kind = "OBS";
    std::string name;                       // the first camera name
    std::uint32_t max_bitrate = 10'000'000; // the starting bit rate and its bound
};

struct AudioSetup {
    std::vector<std::uint8_t> config; // AudioSpecificConfig
    std::uint32_t sample_rate = 48000;
    std::uint8_t channels = 2;
    friend bool operator==(const AudioSetup&, const AudioSetup&) = default;
};

// What the stream is: sent as the StreamConfig of every epoch.
struct StreamSetup {
    std::vector<std::uint8_t> video_config; // hvcC or avcC record, as the codec says
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t fps = 0;
    wire::VideoCodec codec = wire::VideoCodec::hevc;
    std::optional<AudioSetup> audio;
    friend bool operator==(const StreamSetup&, const StreamSetup&) = default;
};

enum class MediaKind : std::uint8_t { video = 0, sound = 1 };

// One encoded unit handed to the sender; the payload is copied.
struct MediaItem {
    std::span<const std::uint8_t> payload;
    std::uint64_t pts_us = 0;       // presentation time on the protocol clock
    std::uint64_t submitted_us = 0; // when the encoder handed it over
    std::uint32_t duration_us = 0;
    MediaKind kind = MediaKind::video;
    bool key_frame = false;
};

struct SenderState {
    std::string message; // the last error or refusal
    std::optional<std::string> hub_name;
    std::uint32_t bitrate = 0; // what the encoder should aim for
    bool streaming = false;    // connected and not refused
    bool needs_setup = false;  // connected, waiting for a stream setup
    bool keyframe_wanted = false;
    bool refused = false; // the hub refused this camera
    // The hub at the address is not the one expected; the message says which.
    bool wrong_hub = false;
};

namespace detail {
struct Monitor;
}

class Sender {
  public:
    // Starts the sending thread. When the system cannot start it, the sender
    // stays idle and its state says why.
    static Sender start(SenderConfig config);

    Sender(Sender&&) noexcept;
    Sender& operator=(Sender&&) noexcept;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender();

    // Hands one media item to the connection; discarded while not connected.
    void submit(const MediaItem& item);
    // A copy of the state; reading it clears keyframe_wanted.
    SenderState poll();
    // A changed setup starts a new epoch on the connection.
    void set_stream_setup(const StreamSetup& setup);
    // The OBS source's size and whether it is showing (0/1); `spare` is kept.
    void set_obs_source(std::uint16_t width, std::uint16_t height, std::uint8_t showing,
                        std::uint8_t spare);
    void set_name(const std::string& name);
    // The hub's host:port and the name or id it must present; a change
    // reconnects.
    void set_hub(std::optional<std::string> address, std::optional<std::string> expected_name,
                 std::optional<std::string> expected_id);
    // Device bytes of every Stats: bits 0-7, bit 8 (the flag) and bits 16-23.
    void set_device(std::uint32_t value);
    // Waits at most `limit` for the connection state to change.
    void wait_for_change(std::chrono::milliseconds limit);

  private:
    Sender(std::shared_ptr<detail::Monitor> shared, std::thread thread);
    void stop();

    std::shared_ptr<detail::Monitor> shared_;
    std::thread thread_;
};

// Strictly increasing within the process and never behind the wall clock's
// seconds, so that epochs also increase across restarts.
std::uint32_t next_epoch();

} // namespace camera_protocol::sender
