// Short test streams encoded at test time with libavcodec, in the form a
// camera sends them: H.264 (libx264) or HEVC (libx265) as an avcC/hvcC record
// plus access units of 4-byte length-prefixed NAL units, and AAC (the native
// encoder) as an AudioSpecificConfig plus raw packets.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "decode/libavcodec/handles.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

namespace obs_camera_plugin::test_media {

using Bytes = std::vector<std::uint8_t>;
template <class T> using Result = camera_protocol::Expected<T, std::string>;
using camera_protocol::unexpected;
using camera_protocol::wire::VideoCodec;
using decode::libavcodec::CodecContextPtr;
using decode::libavcodec::FramePtr;
using decode::libavcodec::PacketPtr;

struct EncodedVideo {
    Bytes record;               // avcC or hvcC
    std::vector<Bytes> units;   // one access unit per picture, in decoding order
    std::vector<Bytes> headers; // the parameter-set NAL units, unprefixed
};

struct EncodedSound {
    Bytes config; // the encoder's AudioSpecificConfig
    std::vector<Bytes> packets;
};

namespace detail {

inline std::string failed(const char* what, int status) {
    return std::string(what) + " (" + std::to_string(status) + ")";
}

// The NAL units of an Annex B byte stream, without start codes.
inline std::vector<Bytes> split_annex_b(std::span<const std::uint8_t> stream) {
    std::vector<std::size_t> starts; // first byte after each start code
    for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        while (end > starts[n] && stream[end - 1] == 0) {
            --end; // the leading zero of a 4-byte start code, or trailing zeros
        }
        units.emplace_back(stream.begin() + starts[n], stream.begin() + end);
    }
    return units;
}

inline void put16(Bytes& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline Bytes length_prefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(unit.size() >> shift));
        }
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

inline int h264_type(const Bytes& unit) {
    return unit[0] & 0x1F;
}
inline int hevc_type(const Bytes& unit) {
    return (unit[0] >> 1) & 0x3F;
}

inline const Bytes* find_unit(const std::vector<Bytes>& units, int (*type)(const Bytes&),
                              int wanted) {
    for (const Bytes& unit : units) {
        if (!unit.empty() && type(unit) == wanted) {
            return &unit;
        }
    }
    return nullptr;
}

// AVCDecoderConfigurationRecord with 4-byte lengths, one SPS, one PPS.
inline Result<Bytes> avcc(const std::vector<Bytes>& headers) {
    const Bytes* sps = find_unit(headers, h264_type, 7);
    const Bytes* pps = find_unit(headers, h264_type, 8);
    if (!sps || !pps || sps->size() < 4) {
        return unexpected(std::string("no SPS and PPS from the H.264 encoder"));
    }
    Bytes record{1, (*sps)[1], (*sps)[2], (*sps)[3], 0xFF, 0xE1};
    put16(record, sps->size());
    record.insert(record.end(), sps->begin(), sps->end());
    record.push_back(1);
    put16(record, pps->size());
    record.insert(record.end(), pps->begin(), pps->end());
    return record;
}

// A NAL unit's payload without its emulation-prevention bytes.
inline Bytes unescape(const Bytes& unit) {
    Bytes out;
    int zeros = 0;
    for (std::uint8_t byte : unit) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// HEVCDecoderConfigurationRecord for 8-bit 4:2:0 with 4-byte lengths and one
// VPS, SPS and PPS; the profile, tier and level come from the SPS.
inline Result<Bytes> hvcc(const std::vector<Bytes>& headers) {
    const Bytes* vps = find_unit(headers, hevc_type, 32);
    const Bytes* sps = find_unit(headers, hevc_type, 33);
    const Bytes* pps = find_unit(headers, hevc_type, 34);
    if (!vps || !sps || !pps) {
        return unexpected(std::string("no VPS, SPS and PPS from the HEVC encoder"));
    }
    const Bytes rbsp = unescape(*sps);
    if (rbsp.size() < 15) {
        return unexpected(std::string("short SPS from the HEVC encoder"));
    }
    const std::uint8_t sub_layers = static_cast<std::uint8_t>(((rbsp[2] >> 1) & 7) + 1);
    const std::uint8_t nested = rbsp[2] & 1;
    // Profile space, tier and profile, 4 compatibility bytes, 6 constraint
    // bytes and the level: bytes 3-14 of the SPS.
    Bytes record{1};
    record.insert(record.end(), rbsp.begin() + 3, rbsp.begin() + 15);
    const Bytes rest{0xF0,
                     0x00, // min_spatial_segmentation_idc 0
                     0xFC, // parallelism type 0
                     0xFD, // chroma format 4:2:0
                     0xF8, // luma bit depth 8
                     0xF8, // chroma bit depth 8
                     0x00,
                     0x00, // average frame rate unknown
                     static_cast<std::uint8_t>(sub_layers << 3 | nested << 2 | 3),
                     3};
    record.insert(record.end(), rest.begin(), rest.end());
    for (const Bytes* unit : {vps, sps, pps}) {
        record.push_back(static_cast<std::uint8_t>(0x80 | hevc_type(*unit)));
        put16(record, 1);
        put16(record, unit->size());
        record.insert(record.end(), unit->begin(), unit->end());
    }
    return record;
}

inline int drain(AVCodecContext* encoder, AVPacket* packet, std::vector<Bytes>& out) {
    for (;;) {
        const int status = avcodec_receive_packet(encoder, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return 0;
        }
        if (status < 0) {
            return status;
        }
        out.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

// Encoder options, freed with whatever avcodec_open2 left unused.
struct Options {
    AVDictionary* dict = nullptr;
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { av_dict_free(&dict); }
};

} // namespace detail

// Flat pictures, one per luma value (chroma neutral), encoded with zero
// latency and no B-frames: the first is a key frame, the rest predicted.
inline Result<EncodedVideo> encode_video(VideoCodec codec, int width, int height,
                                         const std::vector<int>& lumas, bool full_range = false) {
    const bool h264 = codec == VideoCodec::h264;
    const AVCodec* encoder_codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!encoder_codec) {
        return unexpected(std::string("no libx264/libx265 encoder"));
    }
    CodecContextPtr encoder(avcodec_alloc_context3(encoder_codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!encoder || !frame || !packet) {
        return unexpected(std::string("out of memory"));
    }
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = {1, 30};
    encoder->framerate = {30, 1};
    encoder->pix_fmt = full_range ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    encoder->color_range = full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    encoder->gop_size = 250;
    encoder->max_b_frames = 0;
    encoder->thread_count = 1;
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // parameter sets in extradata

    detail::Options options;
    av_dict_set(&options.dict, "preset", "ultrafast", 0);
    av_dict_set(&options.dict, "tune", "zerolatency", 0);
    if (!h264) {
        av_dict_set(&options.dict, "x265-params", "bframes=0:log-level=error", 0);
    }
    if (const int opened = avcodec_open2(encoder.get(), encoder_codec, &options.dict); opened < 0) {
        return unexpected(detail::failed("opening the encoder failed", opened));
    }

    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    frame->color_range = encoder->color_range;
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
        return unexpected(detail::failed("no picture buffer", status));
    }
    std::vector<Bytes> packets;
    for (std::size_t n = 0; n < lumas.size(); ++n) {
        if (const int status = av_frame_make_writable(frame.get()); status < 0) {
            return unexpected(detail::failed("picture buffer not writable", status));
        }
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? height : (height + 1) / 2;
            const int value = plane == 0 ? lumas[n] : 128;
            for (int row = 0; row < rows; ++row) {
                std::fill_n(frame->data[plane] + row * frame->linesize[plane],
                            frame->linesize[plane], static_cast<std::uint8_t>(value));
            }
        }
        frame->pts = static_cast<std::int64_t>(n);
        if (const int status = avcodec_send_frame(encoder.get(), frame.get()); status < 0) {
            return unexpected(detail::failed("encoding failed", status));
        }
        if (const int status = detail::drain(encoder.get(), packet.get(), packets); status < 0) {
            return unexpected(detail::failed("encoding failed", status));
        }
    }
    avcodec_send_frame(encoder.get(), nullptr);
    if (const int status = detail::drain(encoder.get(), packet.get(), packets); status < 0) {
        return unexpected(detail::failed("encoding failed", status));
    }

    EncodedVideo video;
    video.headers = detail::split_annex_b(
        {encoder->extradata, static_cast<std::size_t>(encoder->extradata_size)});
    auto record = h264 ? detail::avcc(video.headers) : detail::hvcc(video.headers);
    if (!record) {
        return unexpected(record.error());
    }
    video.record = std::move(*record);
    for (const Bytes& annex_b : packets) {
        video.units.push_back(detail::length_prefixed(detail::split_annex_b(annex_b)));
    }
    return video;
}

// The parameter sets alone as one access unit: decodes to no picture.
inline Bytes headers_unit(const EncodedVideo& video) {
    return detail::length_prefixed(video.headers);
}

// A sine tone at `frequency` Hz with one amplitude per channel, `count`
// packets of 1024 frames (plus the encoder's delay when flushed).
inline Result<EncodedSound> encode_tone(int sample_rate, const std::vector<float>& amplitudes,
                                        double frequency, int count) {
    const int channels = static_cast<int>(amplitudes.size());
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        return unexpected(std::string("no AAC encoder"));
    }
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!encoder || !frame || !packet) {
        return unexpected(std::string("out of memory"));
    }
    encoder->sample_rate = sample_rate;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&encoder->ch_layout, channels);
    encoder->bit_rate = 64000 * channels;
    encoder->time_base = {1, sample_rate};
    if (const int status = avcodec_open2(encoder.get(), codec, nullptr); status < 0) {
        return unexpected(detail::failed("opening the AAC encoder failed", status));
    }

    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = encoder->frame_size;
    frame->sample_rate = sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
        return unexpected(detail::failed("no sound buffer", status));
    }
    EncodedSound sound;
    sound.config.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);
    std::int64_t position = 0;
    for (int n = 0; n < count; ++n) {
        if (const int status = av_frame_make_writable(frame.get()); status < 0) {
            return unexpected(detail::failed("sound buffer not writable", status));
        }
        for (int channel = 0; channel < channels; ++channel) {
            auto* samples = reinterpret_cast<float*>(frame->extended_data[channel]);
            for (int i = 0; i < frame->nb_samples; ++i) {
                const double t = static_cast<double>(position + i) / sample_rate;
                samples[i] = amplitudes[static_cast<std::size_t>(channel)] *
                             static_cast<float>(std::sin(2 * std::numbers::pi * frequency * t));
            }
        }
        frame->pts = position;
        position += frame->nb_samples;
        if (const int status = avcodec_send_frame(encoder.get(), frame.get()); status < 0) {
            return unexpected(detail::failed("AAC encoding failed", status));
        }
        if (const int status = detail::drain(encoder.get(), packet.get(), sound.packets);
            status < 0) {
            return unexpected(detail::failed("AAC encoding failed", status));
        }
    }
    avcodec_send_frame(encoder.get(), nullptr);
    if (const int status = detail::drain(encoder.get(), packet.get(), sound.packets); status < 0) {
        return unexpected(detail::failed("AAC encoding failed", status));
    }
    return sound;
}

} // namespace obs_camera_plugin::test_media
