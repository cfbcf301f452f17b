// The buffers behind a PicturePool: one NV12 frame per slot, which the video
// encoder hands to libavcodec by reference (no copy).
#pragma once

#include "decode/libavcodec/handles.hpp"
#include "encode/picture_pool.hpp"

#include <atomic>

namespace obs_camera_plugin::encode {

struct PicturePool::Slots {
    std::array<decode::libavcodec::FramePtr, SLOT_COUNT> frames;
    std::array<std::atomic<bool>, SLOT_COUNT> busy{};
    std::uint64_t generation = 0;
};

} // namespace obs_camera_plugin::encode
