// Video encoding of the pictures in a PicturePool for the camera stream:
// HEVC on a hardware encoder when the machine has one, H.264 in software
// otherwise; zero latency (each picture comes out of its own encode call) and
// a rate capped so that 100 ms never carry more than twice the average. Each
// platform supplies the definitions in its own directory (encode/libavcodec
// here); callers see only this interface.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "encode/borrowed_callback.hpp"
#include "encode/picture_pool.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace obs_camera_plugin::encode {

namespace wire = camera_protocol::wire;

// One coded picture, valid during the on_encoded call that hands it out.
struct EncodedPicture {
    std::vector<std::uint8_t> data; // NAL units, each after its 4-byte big-endian length
    std::uint64_t pts_us = 0;
    // The avcC (H.264) or hvcC (HEVC) record of the stream, on key frames.
    std::optional<std::vector<std::uint8_t>> record;
    bool key_frame = false;
};
using OnEncoded = BorrowedCallback<EncodedPicture>;

// A video encoder for 1920x1080 NV12 pictures, used by one thread.
class VideoEncoder {
  public:
    struct Session; // the platform's encoder state

    static constexpr std::uint32_t MAX_FPS = 240;
    static constexpr std::uint32_t MIN_BITRATE = 100'000;
    static constexpr std::uint32_t MAX_BITRATE = 100'000'000;

    // Errors: "the encoder did not start ({status})", with EINVAL's status
    // for an fps outside 1..MAX_FPS or a bit rate outside
    // MIN_BITRATE..MAX_BITRATE.
    static Result<VideoEncoder> create(std::uint32_t fps, std::uint32_t bitrate);

    VideoEncoder(VideoEncoder&&) noexcept;
    VideoEncoder& operator=(VideoEncoder&&) noexcept;
    ~VideoEncoder();

    wire::VideoCodec codec() const;
    // The libavcodec encoder in use ("hevc_vaapi" or "libx264").
    std::string_view encoder_name() const;
    std::uint32_t fps() const;
    std::uint32_t bitrate() const;

    // Aims at a new average bit rate (clamped to MIN_BITRATE..MAX_BITRATE)
    // from the next picture on; nothing happens when it is unchanged. An
    // encoder that cannot change its rate while running is restarted, and its
    // next picture is a key frame. Errors: "the encoder did not start
    // ({status})".
    Result<void> set_bitrate(std::uint32_t bitrate);

    // Encodes the picture in `slot` of `pool` (which the caller took) and
    // gives the slot back, on failure too; calls on_encoded for every coded
    // picture that comes out. `force_key` makes this picture a key frame.
    // Errors: "the encoder took no picture ({status})".
    Result<void> encode(PicturePool& pool, std::size_t slot, std::uint64_t pts_us, bool force_key,
                        OnEncoded on_encoded);

  private:
    explicit VideoEncoder(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
};

} // namespace obs_camera_plugin::encode
