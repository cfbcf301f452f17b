// Opening the video encoder: hevc_vaapi when a VAAPI device exists and takes
// the stream, libx264 otherwise, both set up for zero latency.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "decode/libavcodec/handles.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace obs_camera_plugin::encode::libavcodec {

struct OpenedEncoder {
    decode::libavcodec::CodecContextPtr context;
    decode::libavcodec::BufferPtr surfaces; // the VAAPI frame pool; null in software
    camera_protocol::wire::VideoCodec codec = camera_protocol::wire::VideoCodec::h264;
    std::string_view name;
    std::vector<std::uint8_t> record; // avcC or hvcC from the encoder's parameter sets
};

// The encoder, or a negative AVERROR from the software encoder (the hardware
// one's failures only mean falling back).
camera_protocol::Expected<OpenedEncoder, int> open_video_encoder(std::uint32_t fps,
                                                                 std::uint32_t bitrate);

// Average bitrate, a maximum of the same, and a buffer of 100 ms of it: no
// 100 ms carry more than twice the average.
void apply_rate(AVCodecContext& context, std::uint32_t bitrate);

} // namespace obs_camera_plugin::encode::libavcodec
