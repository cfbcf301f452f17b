// Decoder on libavcodec: the h264 and hevc decoders, given the stream's avcC
// or hvcC record as extradata, read length-prefixed NAL units directly.
#include "decode/libavcodec/extradata.hpp"
#include "decode/libavcodec/hardware.hpp"
#include "decode/libavcodec/image.hpp"
#include "decode/libavcodec/packet_input.hpp"
#include "decode/libavcodec/status_text.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <utility>

namespace obs_camera_plugin::decode {

using camera_protocol::unexpected;
using namespace libavcodec;

struct Decoder::Session {
    CodecContextPtr context;
    PacketInput input;
    int width = 0; // what the stream config announced
    int height = 0;
};

namespace {

std::string refused(int status) {
    return status_text("the stream config was refused (", status);
}

AVCodecID codec_id(wire::VideoCodec codec) {
    switch (codec) {
    case wire::VideoCodec::hevc:
        return AV_CODEC_ID_HEVC;
    case wire::VideoCodec::h264:
        return AV_CODEC_ID_H264;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace

Decoder::Decoder(std::unique_ptr<Session> session) : session_(std::move(session)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

Result<Decoder> Decoder::create(const wire::StreamConfig& config) {
    if (config.width == 0 || config.height == 0 || config.width > MAX_SIDE ||
        config.height > MAX_SIDE) {
        return unexpected("a picture of " + std::to_string(config.width) + "x" +
                          std::to_string(config.height) + " is not played (at most 4096x4096)");
    }
    // Without the record the length of each NAL unit cannot be read.
    if (config.record.empty()) {
        return unexpected(refused(AVERROR_INVALIDDATA));
    }
    const AVCodec* codec = avcodec_find_decoder(codec_id(config.codec));
    if (!codec) {
        return unexpected(status_text("no decoder for this stream (", AVERROR_DECODER_NOT_FOUND));
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return unexpected(refused(AVERROR(ENOMEM)));
    }
    if (const int status = set_extradata(*context, config.record); status < 0) {
        return unexpected(refused(status));
    }
    context->width = config.width;
    context->height = config.height;
    // libavcodec's own bound, so that parameter sets announcing a larger
    // picture fail before anything is allocated for it.
    context->max_pixels = static_cast<std::int64_t>(MAX_SIDE) * MAX_SIDE;
    // One access unit in, its picture out in the same call: no reorder
    // delay and no frame threads (each would hold pictures back).
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;

    // With a device set, libavcodec picks the hardware format when the device
    // supports this stream and falls back to software by itself otherwise.
    if (BufferPtr device = open_hardware_device()) {
        context->hw_device_ctx = device.release(); // freed with the context
    }

    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        return unexpected(status_text("no decoder for this stream (", status));
    }
    return Decoder(std::make_unique<Session>(
        Session{std::move(context), PacketInput{}, config.width, config.height}));
}

Result<std::optional<Image>> Decoder::decode(std::span<const std::uint8_t> access_unit) {
    if (const int status = session_->input.wrap(access_unit); status < 0) {
        return unexpected(status_text("the sample could not be wrapped (", status));
    }
    if (const int status = session_->input.send_to(session_->context.get()); status < 0) {
        return unexpected(status_text("decoding failed (", status));
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        return unexpected(status_text("decoding failed (", AVERROR(ENOMEM)));
    }
    const int status = avcodec_receive_frame(session_->context.get(), frame.get());
    if (status == AVERROR(EAGAIN)) {
        return std::optional<Image>();
    }
    if (status < 0) {
        return unexpected(status_text("decoding failed (", status));
    }
    if (frame->width != session_->width || frame->height != session_->height) {
        return unexpected("the picture is " + std::to_string(frame->width) + "x" +
                          std::to_string(frame->height) + ", not the " +
                          std::to_string(session_->width) + "x" + std::to_string(session_->height) +
                          " its stream announced");
    }
    if (const int download = download_if_on_device(frame); download < 0) {
        return unexpected(status_text("decoding failed (", download));
    }
    return std::optional<Image>(image_from_frame(std::move(frame)));
}

} // namespace obs_camera_plugin::decode
