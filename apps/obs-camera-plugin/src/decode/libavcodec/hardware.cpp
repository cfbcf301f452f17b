/*
 * Opens the optional VAAPI device and brings pictures decoded on it into ordinary memory.
 */
#include "decode/libavcodec/hardware.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include <cerrno>

namespace obs_camera_plugin::decode::libavcodec {

BufferPtr open_hardware_device() {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) {
        return nullptr;
    }
    return BufferPtr(device);
}

int download_if_on_device(FramePtr& frame) {
    if (!frame->hw_frames_ctx) {
        return 0;
    }
    FramePtr downloaded(av_frame_alloc());
    if (!downloaded) {
        return AVERROR(ENOMEM);
    }
    if (const int status = av_hwframe_transfer_data(downloaded.get(), frame.get(), 0); status < 0) {
        return status;
    }
    // The transfer moves only the pixels. Properties such as the colour range, which
    // Image::visit_planes reads later, have to be copied separately.
    if (const int status = av_frame_copy_props(downloaded.get(), frame.get()); status < 0) {
        return status;
    }
    // Replaced last, so on an error the caller still holds the original frame.
    frame = std::move(downloaded);
    return 0;
}

} // namespace obs_camera_plugin::decode::libavcodec
