// Codec configuration bytes (avcC, hvcC, AudioSpecificConfig) handed to a
// libavcodec decoder before it is opened.
#pragma once

#include "decode/libavcodec/handles.hpp"

#include <cstdint>
#include <span>

namespace obs_camera_plugin::decode::libavcodec {

// Copies `bytes` into the context's extradata, zero-padded as libavcodec
// wants; the context frees it. Returns 0 or a negative AVERROR.
int set_extradata(AVCodecContext& context, std::span<const std::uint8_t> bytes);

} // namespace obs_camera_plugin::decode::libavcodec
