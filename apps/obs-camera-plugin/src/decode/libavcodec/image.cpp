/*
 * Implements Image on top of an owned AVFrame and shows its planes to a callback without copying
 * them. with_planes passes the caller's functor as a function pointer and an untyped target, and
 * visit_planes calls it at most once, after layout and strides have been accepted.
 */
#include "decode/libavcodec/image.hpp"

#include <utility>

namespace obs_camera_plugin::decode {

Image::Image(std::unique_ptr<Picture> picture) : picture_(std::move(picture)) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

bool Image::visit_planes(void (*call)(void* target, const Planes& planes), void* target) const {
    // A moved-from Image has a null `picture_` and must not be visited.
    const AVFrame* frame = picture_->frame.get();
    Planes planes;
    switch (frame->format) {
    case AV_PIX_FMT_NV12:
        planes.format = PixelFormat::nv12;
        planes.full_range = frame->color_range == AVCOL_RANGE_JPEG;
        break;
    case AV_PIX_FMT_YUV420P:
        planes.format = PixelFormat::i420;
        planes.full_range = frame->color_range == AVCOL_RANGE_JPEG;
        break;
    case AV_PIX_FMT_YUVJ420P: // the H.264 decoder's name for full-range I420
        planes.format = PixelFormat::i420;
        planes.full_range = true;
        break;
    // A frame still in GPU memory also ends here, so it has to pass through download_if_on_device
    // first.
    default:
        return false;
    }
    for (std::size_t plane = 0; plane < planes.plane_count(); ++plane) {
        // Rows stored bottom-up cannot be described by an unsigned stride.
        if (frame->linesize[plane] < 0) {
            return false;
        }
        // For NV12 the loop stops after two planes, leaving the third pointer null and its stride
        // 0.
        planes.data[plane] = frame->data[plane];
        planes.strides[plane] = static_cast<std::size_t>(frame->linesize[plane]);
    }
    planes.width = static_cast<std::uint32_t>(frame->width);
    planes.height = static_cast<std::uint32_t>(frame->height);
    call(target, planes);
    return true;
}

namespace libavcodec {

Image image_from_frame(FramePtr frame) {
    return Image(std::make_unique<Image::Picture>(Image::Picture{std::move(frame)}));
}

} // namespace libavcodec
} // namespace obs_camera_plugin::decode
