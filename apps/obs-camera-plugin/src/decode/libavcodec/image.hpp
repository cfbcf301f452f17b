// Images backed by libavcodec frames.
#pragma once

#include "decode/decoder.hpp"
#include "decode/libavcodec/handles.hpp"

namespace obs_camera_plugin::decode {

struct Image::Picture {
    libavcodec::FramePtr frame; // holds references to the decoder's buffers
};

namespace libavcodec {

// An Image that keeps `frame` (and with it the references to its buffers).
Image image_from_frame(FramePtr frame);

} // namespace libavcodec
} // namespace obs_camera_plugin::decode
