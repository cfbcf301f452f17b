// Software H.264 (libx264) and HEVC (libx265) encoding with zero-latency
// settings: no B-frames, no look-ahead, a key frame every `keyint` pictures,
// parameter sets only in the decoder configuration record, and every picture
// out as soon as it goes in.
#pragma once

#include "camera_protocol/wire_camera.hpp"
#include "media_gen/ffmpeg.hpp"
#include "media_gen/picture.hpp"
#include "media_gen/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace media_gen {

using camera_protocol::wire::VideoCodec;

struct VideoSettings {
    VideoCodec codec = VideoCodec::h264;
    std::uint16_t width = 640;
    std::uint16_t height = 360;
    std::uint16_t fps = 30;
    std::uint32_t bit_rate = 1'500'000;
    std::uint32_t keyint = 30;
    // Empty: "veryfast" for H.264, "ultrafast" for HEVC.
    std::string preset;
    // The pictures' samples are taken as full range (0-255) and the stream
    // says so, in place of video range.
    bool full_range = false;
    // Every picture whose loop index is a multiple of this is a flash: white
    // all over below the number band. 0: no flashes.
    std::uint32_t flash_every = 0;
};

// One coded picture as the camera protocol carries it.
struct EncodedPicture {
    std::vector<std::uint8_t> data; // length-prefixed NAL units
    bool key_frame = false;
    std::int64_t index = 0; // the number of the picture given to `encode`
};

class VideoEncoder {
  public:
    static Result<VideoEncoder> open(const VideoSettings& settings);

    // The avcC (H.264) or hvcC (HEVC) record for the stream.
    const std::vector<std::uint8_t>& record() const { return record_; }
    // The parameter sets of the record as one length-prefixed access unit,
    // for feeding a decoder a unit that holds no picture.
    const std::vector<std::uint8_t>& parameter_sets() const { return parameter_sets_; }
    const VideoSettings& settings() const { return settings_; }

    // Encodes the next picture (of the configured size); returns the coded
    // pictures that came out, normally exactly this one. `key_frame` forces a
    // key frame now.
    Result<std::vector<EncodedPicture>> encode(const Picture& picture, bool key_frame = false);
    // Drains what the encoder still holds.
    Result<std::vector<EncodedPicture>> flush();

  private:
    Result<std::vector<EncodedPicture>> send(const AVFrame* frame);

    VideoSettings settings_;
    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    std::vector<std::uint8_t> record_;
    std::vector<std::uint8_t> parameter_sets_;
    std::int64_t next_index_ = 0;
};

} // namespace media_gen
