/*
 * Encodes planar pictures to H.264 or HEVC through libx264 or libx265. Opening the encoder sets a
 * fixed key-frame rhythm without B-frames, then turns the global header into a decoder
 * configuration record and a separate block of parameter sets. Each picture is copied into one
 * reused frame and sent; the packets that come back are rewritten from Annex B start codes to
 * length-prefixed units. Flushing comes last, since the encoder takes no more pictures after it.
 */
#include "media_gen/video_encoder.hpp"

#include "camera_protocol/decoder_record.hpp"
#include "camera_protocol/nal.hpp"

#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

namespace media_gen {
namespace {

using camera_protocol::nal::annex_b_units;
using camera_protocol::nal::ByteView;
using camera_protocol::nal::h264_unit_type;
using camera_protocol::nal::hevc_unit_type;
using camera_protocol::nal::length_prefixed;

// Builds the colon-separated list for the library's own parameter option. For H.264 with an
// interval of 30 it ends in keyint=30:min-keyint=30; equal limits leave the encoder no freedom to
// move a key frame.
std::string codec_options(const VideoSettings& settings) {
    const std::string keyint = std::to_string(settings.keyint);
    if (settings.codec == VideoCodec::h264) {
        // A fixed key-frame rhythm: no extra key frames at scene changes.
        return "scenecut=0:bframes=0:keyint=" + keyint + ":min-keyint=" + keyint;
    }
    // Closed GOPs, so that every key frame is an IDR a decoder can start at.
    return "scenecut=0:bframes=0:open-gop=0:repeat-headers=0:log-level=error:keyint=" + keyint +
           ":min-keyint=" + keyint;
}

// The SPS and PPS (and the VPS of HEVC) of the global header, without the
// SEI that libx265 puts beside them.
std::vector<std::uint8_t> parameter_set_unit(VideoCodec codec, ByteView global_header) {
    std::vector<ByteView> sets;
    // The units are views into global_header, so its bytes must stay in place until
    // length_prefixed has built the result.
    for (ByteView unit : annex_b_units(global_header)) {
        const std::uint8_t type =
            codec == VideoCodec::h264 ? h264_unit_type(unit) : hevc_unit_type(unit);
        // H.264 uses type 7 for the SPS and 8 for the PPS; HEVC uses 32, 33 and 34 for the VPS,
        // SPS and PPS.
        const bool parameter_set =
            codec == VideoCodec::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
        if (parameter_set) {
            sets.push_back(unit);
        }
    }
    return length_prefixed(sets);
}

} // namespace

// Everything set on the context and its private options must be in place before avcodec_open2, and
// the extradata can be read only after it. A refused option is an error here, so the stream never
// silently lacks a property that was asked for.
Result<VideoEncoder> VideoEncoder::open(const VideoSettings& settings) {
    const bool h264 = settings.codec == VideoCodec::h264;
    const char* name = h264 ? "libx264" : "libx265";
    // Even sides are needed because 4:2:0 chroma has half the width and height of luma. The rates
    // must not be zero, as fps becomes the denominator of the time base.
    if (settings.width < 16 || settings.height < 16 || settings.width % 2 != 0 ||
        settings.height % 2 != 0 || settings.fps == 0 || settings.keyint == 0 ||
        settings.bit_rate == 0) {
        return failure("video settings need an even size of at least 16x16, a frame rate, a "
                       "key-frame interval and a bit rate");
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) {
        return failure(std::string("this libavcodec has no ") + name + " encoder");
    }
    VideoEncoder encoder;
    encoder.settings_ = settings;
    encoder.context_.reset(avcodec_alloc_context3(codec));
    encoder.frame_.reset(av_frame_alloc());
    encoder.packet_.reset(av_packet_alloc());
    if (!encoder.context_ || !encoder.frame_ || !encoder.packet_) {
        return failure("out of memory for the video encoder");
    }
    AVCodecContext* context = encoder.context_.get();
    context->width = settings.width;
    context->height = settings.height;
    // The full-range format is the form both encoder wrappers read the range from.
    const AVPixelFormat format = settings.full_range ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    context->pix_fmt = format;
    // One tick is one picture, matching the picture count that encode() uses as pts.
    context->time_base = AVRational{1, settings.fps};
    context->framerate = AVRational{settings.fps, 1};
    context->bit_rate = settings.bit_rate;
    // A one-second buffer keeps key frames from bursting far above the rate.
    context->rc_max_rate = settings.bit_rate;
    // The size is in bits: at 300000 bits a second the buffer holds 300000 bits, one second's
    // worth.
    context->rc_buffer_size = static_cast<int>(settings.bit_rate);
    context->gop_size = static_cast<int>(settings.keyint);
    context->keyint_min = static_cast<int>(settings.keyint);
    context->max_b_frames = 0;
    context->color_range = settings.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    // Parameter sets go to extradata for the decoder configuration record only.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Zero leaves the number of threads to the encoder.
    context->thread_count = 0;

    std::string preset =
        settings.preset.empty() ? (h264 ? "veryfast" : "ultrafast") : settings.preset;
    std::string options = codec_options(settings);
    if (int status = av_opt_set(context->priv_data, "preset", preset.c_str(), 0); status < 0) {
        return failure(av_failure("the encoder refused the preset " + preset, status));
    }
    // Turns off lookahead and frame delay, so that a picture's packet need not wait for later
    // pictures.
    if (int status = av_opt_set(context->priv_data, "tune", "zerolatency", 0); status < 0) {
        return failure(av_failure("the encoder refused tune zerolatency", status));
    }
    if (int status = av_opt_set_int(context->priv_data, "forced-idr", 1, 0); status < 0) {
        return failure(av_failure("the encoder refused forced-idr", status));
    }
    if (int status = av_opt_set(context->priv_data, h264 ? "x264-params" : "x265-params",
                                options.c_str(), 0);
        status < 0) {
        return failure(av_failure("the encoder refused its parameters", status));
    }
    if (int status = avcodec_open2(context, codec, nullptr); status < 0) {
        return failure(av_failure(std::string("could not open the ") + name + " encoder", status));
    }
    // A view of the context's own bytes; the record and the parameter sets are both built from it.
    ByteView extradata(context->extradata, static_cast<std::size_t>(context->extradata_size));
    auto record = h264 ? camera_protocol::nal::avcc_record(extradata)
                       : camera_protocol::nal::hvcc_record(extradata);
    if (!record) {
        return failure(std::move(record).error());
    }
    encoder.record_ = std::move(record).value();
    encoder.parameter_sets_ = parameter_set_unit(settings.codec, extradata);

    AVFrame* frame = encoder.frame_.get();
    // Format and size must match the context and be set before the buffer is allocated, as they
    // decide its planes.
    frame->format = format;
    frame->color_range = context->color_range;
    frame->width = settings.width;
    frame->height = settings.height;
    if (int status = av_frame_get_buffer(frame, 0); status < 0) {
        return failure(av_failure("could not allocate a picture buffer", status));
    }
    return encoder;
}

// Encodes one picture, which must have exactly the size the encoder was opened with: the plane
// copies below rely on it to stay inside the frame. The result may hold no picture or several,
// depending on what the encoder has ready.
Result<std::vector<EncodedPicture>> VideoEncoder::encode(const Picture& picture, bool key_frame) {
    if (picture.width != settings_.width || picture.height != settings_.height) {
        return failure("the picture's size is not the encoder's");
    }
    AVFrame* frame = frame_.get();
    // The encoder may still refer to the previous picture's buffer, so writing into it without
    // this could change a picture already sent.
    if (int status = av_frame_make_writable(frame); status < 0) {
        return failure(av_failure("could not reuse the picture buffer", status));
    }
    auto copy_plane = [](const std::vector<std::uint8_t>& from, std::uint32_t width,
                         std::uint32_t height, std::uint8_t* to, int linesize) {
        // Rows are copied one at a time because those in the frame are linesize bytes apart, which
        // may be more than the width, while those of the picture lie back to back.
        for (std::uint32_t row = 0; row < height; ++row) {
            std::memcpy(to + std::ptrdiff_t{linesize} * row, from.data() + std::size_t{row} * width,
                        width);
        }
    };
    copy_plane(picture.y, picture.width, picture.height, frame->data[0], frame->linesize[0]);
    copy_plane(picture.u, picture.chroma_width(), picture.chroma_height(), frame->data[1],
               frame->linesize[1]);
    copy_plane(picture.v, picture.chroma_width(), picture.chroma_height(), frame->data[2],
               frame->linesize[2]);
    // At 30 pictures a second, a pts of 45 stands for 1.5 seconds.
    frame->pts = next_index_++;
    // NONE leaves the choice to the encoder, which then follows the key-frame interval.
    frame->pict_type = key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    return send(frame);
}

// A null frame tells the encoder that no more pictures follow, so it gives out what it still
// holds.
Result<std::vector<EncodedPicture>> VideoEncoder::flush() {
    return send(nullptr);
}

Result<std::vector<EncodedPicture>> VideoEncoder::send(const AVFrame* frame) {
    int status = avcodec_send_frame(context_.get(), frame);
    // A repeated flush gets AVERROR_EOF from the send. That is let through, and the loop below
    // then returns an empty list.
    if (status < 0 && !(frame == nullptr && status == AVERROR_EOF)) {
        return failure(av_failure("video encoding failed", status));
    }
    std::vector<EncodedPicture> pictures;
    while (true) {
        status = avcodec_receive_packet(context_.get(), packet_.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return pictures;
        }
        if (status < 0) {
            return failure(av_failure("video encoding failed", status));
        }
        AVPacket* packet = packet_.get();
        auto units = annex_b_units(ByteView(packet->data, static_cast<std::size_t>(packet->size)));
        // length_prefixed must build its own bytes before the packet is unreferenced, since the
        // units point into the packet.
        pictures.push_back(EncodedPicture{length_prefixed(units),
                                          (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts});
        av_packet_unref(packet);
    }
}

} // namespace media_gen
