// The receiving side of a simulator's camera stream in tests: connecting,
// decoding what arrives, checking the pictures and sound against the loops,
// and reading the capture log back. A peer is any test client with
// next_camera_message() giving a media_gen::Result<wire::CameraMessage>.
#pragma once

#include "decode.hpp"
#include "media_gen/frame_number.hpp"
#include "rgba.hpp"

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"
#include "media_gen/result.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim_common::testing {

namespace wire = camera_protocol::wire;

// How long a test peer waits for anything.
inline constexpr std::chrono::milliseconds PEER_TIMEOUT = std::chrono::seconds(2);

// A TCP connection to 127.0.0.1:port, within PEER_TIMEOUT.
media_gen::Result<camera_protocol::Socket> connect_loopback(std::uint16_t port);

// The next WebSocket message (at most 8 MiB), within `timeout`.
camera_protocol::IoResult<camera_protocol::ws::Message>
read_within(camera_protocol::Socket& socket, std::chrono::milliseconds timeout = PEER_TIMEOUT);

// The next message (within PEER_TIMEOUT) as a camera message, kept in `kept`,
// which a Frame's data views. A close frame ("close 1000 reason"), another
// opcode or a payload that does not decode is an error.
media_gen::Result<wire::CameraMessage> read_camera_message(camera_protocol::Socket& socket,
                                                           camera_protocol::ws::Message& kept);

// Reads until `video_frames` video frames have come; returns the sequence
// numbers of the sound frames on the way (each checked to last 1024 samples
// at 48 kHz).
template <class Peer> std::vector<std::uint32_t> sound_until(Peer& peer, int video_frames) {
    std::vector<std::uint32_t> sound;
    for (int messages = 0; video_frames > 0 && messages < 200; ++messages) {
        auto message = peer.next_camera_message();
        if (!message) {
            ADD_FAILURE() << message.error();
            break;
        }
        if (const auto* frame = message->template get_if<wire::Frame>()) {
            if (frame->track == wire::Track::sound) {
                EXPECT_EQ(frame->duration_us, 21'333u);
                EXPECT_TRUE(frame->key_frame);
                sound.push_back(frame->seq);
            } else {
                --video_frames;
            }
        }
    }
    return sound;
}

// Checks that the next `count` messages are the stream's first pictures at
// 30 fps: video frames of the config's epoch numbered from 0, a key frame
// first, captured one after another, each decoding to the picture that shows
// its own number.
template <class Peer>
void expect_loop_pictures(Peer& peer, const wire::StreamConfig& config, std::uint32_t count) {
    auto decoder = media_gen::testing::TestDecoder::open(
        config.codec == wire::VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC,
        config.record);
    ASSERT_TRUE(decoder) << decoder.error();
    std::uint64_t last_capture = 0;
    for (std::uint32_t seq = 0; seq < count; ++seq) {
        auto message = peer.next_camera_message();
        ASSERT_TRUE(message) << message.error();
        const auto* frame = message->template get_if<wire::Frame>();
        ASSERT_TRUE(frame) << "seq " << seq;
        EXPECT_EQ(frame->track, wire::Track::video); // no sound unless asked for
        EXPECT_EQ(frame->epoch, config.epoch);
        EXPECT_EQ(frame->seq, seq);
        EXPECT_EQ(frame->key_frame, seq == 0);
        EXPECT_EQ(frame->duration_us, 33'333u);
        EXPECT_GT(frame->capture_us, last_capture);
        EXPECT_GE(frame->submitted_us, frame->capture_us);
        last_capture = frame->capture_us;
        auto pictures = decoder->decode(frame->data);
        ASSERT_TRUE(pictures) << pictures.error();
        ASSERT_EQ(pictures->size(), 1u) << "seq " << seq;
        auto shown = media_gen::testing::to_rgba(*pictures->front());
        EXPECT_EQ(media_gen::read_frame_number(shown.pixels, shown.width, shown.height), seq);
    }
}

struct CaptureLine {
    std::uint32_t seq = 0;
    std::uint32_t index = 0;
    std::uint64_t capture_us = 0;
    std::uint64_t connection = 0;
    std::uint32_t epoch = 0;
    std::string camera;
};

// The lines of a capture log after its header (a wrong header or line fails
// the test).
std::vector<CaptureLine> read_capture_log(const std::string& path);

// A fresh file name under /tmp; the file is removed when the object goes.
class TempPath {
  public:
    TempPath();
    ~TempPath();
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

} // namespace sim_common::testing
