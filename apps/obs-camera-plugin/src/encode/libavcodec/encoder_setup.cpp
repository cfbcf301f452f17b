#include "encode/libavcodec/encoder_setup.hpp"

#include "camera_protocol/decoder_record.hpp"
#include "decode/libavcodec/hardware.hpp"
#include "encode/picture_pool.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <cerrno>
#include <optional>
#include <string>

namespace obs_camera_plugin::encode::libavcodec {
namespace {

using camera_protocol::unexpected;
using camera_protocol::wire::VideoCodec;
using decode::libavcodec::BufferPtr;
using decode::libavcodec::CodecContextPtr;

constexpr int VAAPI_SURFACES = 8;

// What both encoders share: the size, µs timestamps, the key-frame interval
// (2 s), no B-frames, the rate, and the parameter sets in extradata (for
// the record) rather than in every key frame.
void common_setup(AVCodecContext& context, std::uint32_t fps, std::uint32_t bitrate) {
    context.width = static_cast<int>(PICTURE_WIDTH);
    context.height = static_cast<int>(PICTURE_HEIGHT);
    context.time_base = AVRational{1, 1'000'000};
    context.framerate = AVRational{static_cast<int>(fps), 1};
    context.gop_size = static_cast<int>(2 * fps);
    context.max_b_frames = 0;
    context.color_range = AVCOL_RANGE_MPEG;
    context.colorspace = AVCOL_SPC_BT709;
    context.color_primaries = AVCOL_PRI_BT709;
    context.color_trc = AVCOL_TRC_BT709;
    context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    apply_rate(context, bitrate);
}

// The record, or what kept the encoder's global header from giving one.
camera_protocol::Expected<std::vector<std::uint8_t>, std::string>
record_of(const AVCodecContext& context, VideoCodec codec) {
    if (!context.extradata || context.extradata_size <= 0) {
        return unexpected(std::string("the encoder gave no global header"));
    }
    const camera_protocol::nal::ByteView extradata(
        context.extradata, static_cast<std::size_t>(context.extradata_size));
    return codec == VideoCodec::h264 ? camera_protocol::nal::avcc_record(extradata)
                                     : camera_protocol::nal::hvcc_record(extradata);
}

std::optional<OpenedEncoder> open_hevc_vaapi(const BufferPtr& device, std::uint32_t fps,
                                             std::uint32_t bitrate) {
    const AVCodec* codec = avcodec_find_encoder_by_name("hevc_vaapi");
    if (!codec) {
        return std::nullopt;
    }
    BufferPtr surfaces(av_hwframe_ctx_alloc(device.get()));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!surfaces || !context) {
        return std::nullopt;
    }
    auto* frames = reinterpret_cast<AVHWFramesContext*>(surfaces->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = static_cast<int>(PICTURE_WIDTH);
    frames->height = static_cast<int>(PICTURE_HEIGHT);
    frames->initial_pool_size = VAAPI_SURFACES;
    if (av_hwframe_ctx_init(surfaces.get()) < 0) {
        return std::nullopt;
    }
    common_setup(*context, fps, bitrate);
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->hw_frames_ctx = av_buffer_ref(surfaces.get());
    if (!context->hw_frames_ctx) {
        return std::nullopt;
    }
    // One picture in flight: the packet comes out of the call that sent it.
    av_opt_set_int(context->priv_data, "async_depth", 1, 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return std::nullopt;
    }
    auto record = record_of(*context, VideoCodec::hevc);
    if (!record) {
        return std::nullopt;
    }
    return OpenedEncoder{std::move(context), std::move(surfaces), VideoCodec::hevc, "hevc_vaapi",
                         std::move(*record)};
}

camera_protocol::Expected<OpenedEncoder, int> open_x264(std::uint32_t fps, std::uint32_t bitrate) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        return unexpected(AVERROR_ENCODER_NOT_FOUND);
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return unexpected(AVERROR(ENOMEM));
    }
    common_setup(*context, fps, bitrate);
    context->pix_fmt = AV_PIX_FMT_NV12; // the pool's layout, read in place
    // As many threads as x264 picks for the machine (libavcodec's default is
    // one); with zerolatency they split each picture into slices, which
    // adds no delay.
    context->thread_count = 0;
    // zerolatency: no lookahead and slice threads rather than frame threads,
    // so no picture is held back.
    for (const auto& [name, value] :
         {std::pair{"preset", "ultrafast"}, std::pair{"tune", "zerolatency"}}) {
        if (const int status = av_opt_set(context->priv_data, name, value, 0); status < 0) {
            return unexpected(status);
        }
    }
    // A forced key frame is an IDR, where a decoder can start.
    if (const int status = av_opt_set_int(context->priv_data, "forced-idr", 1, 0); status < 0) {
        return unexpected(status);
    }
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        return unexpected(status);
    }
    auto record = record_of(*context, VideoCodec::h264);
    if (!record) {
        return unexpected(AVERROR_INVALIDDATA);
    }
    return OpenedEncoder{std::move(context), nullptr, VideoCodec::h264, "libx264",
                         std::move(*record)};
}

} // namespace

void apply_rate(AVCodecContext& context, std::uint32_t bitrate) {
    context.bit_rate = bitrate;
    context.rc_max_rate = bitrate;
    context.rc_buffer_size = static_cast<int>(bitrate / 10);
}

camera_protocol::Expected<OpenedEncoder, int> open_video_encoder(std::uint32_t fps,
                                                                 std::uint32_t bitrate) {
    if (BufferPtr device = decode::libavcodec::open_hardware_device()) {
        if (auto hardware = open_hevc_vaapi(device, fps, bitrate)) {
            return std::move(*hardware);
        }
    }
    return open_x264(fps, bitrate);
}

} // namespace obs_camera_plugin::encode::libavcodec
