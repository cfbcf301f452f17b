/*
 * Swaps a context's extradata for a padded copy, leaving the context untouched when an error is
 * returned.
 */
#include "decode/libavcodec/extradata.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>

namespace obs_camera_plugin::decode::libavcodec {

int set_extradata(AVCodecContext& context, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return AVERROR(EINVAL); // its size is an int
    }
    // It comes from libavutil's allocator because the context releases it with the matching free;
    // the zeroed tail is the padding.
    auto* extradata =
        static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) {
        return AVERROR(ENOMEM);
    }
    std::copy(bytes.begin(), bytes.end(), extradata);
    // The old block goes only after the copy, so `bytes` may even view the current extradata.
    av_freep(&context.extradata);
    context.extradata = extradata;
    context.extradata_size = static_cast<int>(bytes.size());
    return 0;
}

} // namespace obs_camera_plugin::decode::libavcodec
