// PicturePool on libavutil frames. The encoder sends libavcodec a new frame
// that references a slot's buffers; while any such reference lives (an
// encoder that holds its input back), the buffers are not writable and take()
// passes the slot over, so a picture being encoded is never overwritten.
#include "encode/libavcodec/pool_slots.hpp"

#include "decode/libavcodec/status_text.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <utility>

namespace obs_camera_plugin::encode {

using camera_protocol::unexpected;
using decode::libavcodec::FramePtr;
using decode::libavcodec::status_text;

namespace {

std::atomic<std::uint64_t> next_generation{1};

// Whether someone besides the pool still references the frame's memory.
bool referenced_elsewhere(const AVFrame& frame) {
    for (const AVBufferRef* buffer : frame.buf) {
        if (buffer && !av_buffer_is_writable(buffer)) {
            return true;
        }
    }
    return false;
}

} // namespace

PicturePool::PicturePool(std::unique_ptr<Slots> slots) : slots_(std::move(slots)) {}
PicturePool::PicturePool(PicturePool&&) noexcept = default;
PicturePool& PicturePool::operator=(PicturePool&&) noexcept = default;
PicturePool::~PicturePool() = default;

Result<PicturePool> PicturePool::create() {
    auto slots = std::make_unique<Slots>();
    for (FramePtr& frame : slots->frames) {
        frame.reset(av_frame_alloc());
        if (!frame) {
            return unexpected(status_text("no picture memory (", AVERROR(ENOMEM)));
        }
        frame->format = AV_PIX_FMT_NV12;
        frame->width = static_cast<int>(PICTURE_WIDTH);
        frame->height = static_cast<int>(PICTURE_HEIGHT);
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
            return unexpected(status_text("no picture memory (", status));
        }
    }
    slots->generation = next_generation.fetch_add(1);
    return PicturePool(std::move(slots));
}

std::optional<std::size_t> PicturePool::take() {
    for (std::size_t slot = 0; slot < SLOT_COUNT; ++slot) {
        if (slots_->busy[slot].exchange(true, std::memory_order_acquire)) {
            continue;
        }
        if (referenced_elsewhere(*slots_->frames[slot])) {
            slots_->busy[slot].store(false, std::memory_order_release);
            continue;
        }
        return slot;
    }
    return std::nullopt;
}

void PicturePool::give_back(std::size_t slot) {
    if (slot < SLOT_COUNT) {
        slots_->busy[slot].store(false, std::memory_order_release);
    }
}

PicturePlanes PicturePool::planes(std::size_t slot) const {
    PicturePlanes planes;
    if (slot >= SLOT_COUNT) {
        return planes;
    }
    const AVFrame& frame = *slots_->frames[slot];
    for (std::size_t plane = 0; plane < planes.data.size(); ++plane) {
        planes.data[plane] = frame.data[plane];
        planes.strides[plane] = static_cast<std::size_t>(frame.linesize[plane]);
    }
    return planes;
}

std::uint64_t PicturePool::generation() const {
    return slots_->generation;
}

} // namespace obs_camera_plugin::encode
