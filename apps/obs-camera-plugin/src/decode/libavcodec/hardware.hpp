// The optional hardware side of video decoding: a VAAPI device when the
// machine has one. Without it decoding runs in software.
#pragma once

#include "decode/libavcodec/handles.hpp"

namespace obs_camera_plugin::decode::libavcodec {

// A VAAPI device, or null when there is none (no GPU, no driver).
BufferPtr open_hardware_device();

// A picture decoded into GPU memory cannot be read in place: it is
// downloaded into a new frame, which replaces `frame`. Frames in ordinary
// memory are left alone. Returns 0 or a negative AVERROR.
int download_if_on_device(FramePtr& frame);

} // namespace obs_camera_plugin::decode::libavcodec
