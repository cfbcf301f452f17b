// SoundDecoder on libavcodec's native AAC decoder.
#include "decode/libavcodec/audio_specific_config.hpp"
#include "decode/libavcodec/extradata.hpp"
#include "decode/libavcodec/handles.hpp"
#include "decode/libavcodec/packet_input.hpp"
#include "decode/libavcodec/status_text.hpp"

#include "decode/decoder.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace obs_camera_plugin::decode {

using camera_protocol::unexpected;
using namespace libavcodec;

namespace {

constexpr int FRAMES_PER_PACKET = 1024; // AAC LC
constexpr std::uint32_t AAC_LC_OBJECT = 2;

// The text leaves its parenthesis open because status_text appends the number and the closing one:
// status -22 gives "no AAC decoder (avcodec_open2 -22)".
std::string no_decoder(int status) {
    return status_text("no AAC decoder (avcodec_open2 ", status);
}

std::string failed(int status) {
    return status_text("AAC decoding failed (", status);
}

} // namespace

// State that outlives a single packet: the opened codec context, plus the packet, frame and sample
// buffer that successive decode calls reuse.
struct SoundDecoder::Session {
    CodecContextPtr context;
    PacketInput input;
    FramePtr frame;
    int channels = 0;
    std::vector<float> output; // channels x 1024, reused for every packet
};

SoundDecoder::SoundDecoder(std::unique_ptr<Session> session) : session_(std::move(session)) {}
// The moves and the destructor are defaulted here, after Session is complete, because unique_ptr
// cannot delete an incomplete type.
SoundDecoder::SoundDecoder(SoundDecoder&&) noexcept = default;
SoundDecoder& SoundDecoder::operator=(SoundDecoder&&) noexcept = default;
SoundDecoder::~SoundDecoder() = default;

// The config is checked before libavcodec is touched, so an unsupported stream costs no
// allocation. Later failures return early and the owning handles free whatever was already made.
Result<SoundDecoder> SoundDecoder::create(const wire::AacSound& config) {
    // For one and two channels the AAC channel configuration number equals the channel count,
    // which is what lets the comparison further down treat them as the same value.
    if (config.channels != 1 && config.channels != 2) {
        return unexpected("sound with " + std::to_string(config.channels) +
                          " channels is not played");
    }
    // The rate goes on to OBS's resampler: only AAC LC's own rates are taken,
    // and a configuration of the stream's must say the same as its fields.
    if (!aac_lc_rate(config.sample_rate)) {
        return unexpected("sound at " + std::to_string(config.sample_rate) + " Hz is not played");
    }
    if (!config.config.empty()) {
        const auto fields = read_aac_config(config.config);
        // A configuration that cannot be parsed and one with another object type get the same
        // answer.
        if (!fields || fields->object_type != AAC_LC_OBJECT) {
            return unexpected(std::string("sound that is not AAC LC is not played"));
        }
        // For example, fields announcing 48000 Hz against a config of 44100 Hz end here.
        if (fields->sample_rate != config.sample_rate ||
            fields->channel_configuration != config.channels) {
            return unexpected(std::string(
                "the sound's AudioSpecificConfig does not match its rate and channels"));
        }
    }
    const AVCodec* codec = avcodec_find_decoder_by_name("aac");
    if (!codec) {
        return unexpected(no_decoder(AVERROR_DECODER_NOT_FOUND));
    }
    // Both are allocated before the check; if just one succeeded, its handle frees it on return.
    CodecContextPtr context(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!context || !frame) {
        return unexpected(no_decoder(AVERROR(ENOMEM)));
    }
    // The config's own AudioSpecificConfig when it has one (it may say more
    // than rate and channels); else the plain AAC LC one they imply.
    const std::vector<std::uint8_t> specific =
        config.config.empty() ? aac_lc_config(config.sample_rate, config.channels) : config.config;
    // Must come before avcodec_open2, because the AAC decoder parses its extradata while opening.
    if (const int status = set_extradata(*context, specific); status < 0) {
        return unexpected(no_decoder(status));
    }
    context->sample_rate = static_cast<int>(config.sample_rate);
    av_channel_layout_default(&context->ch_layout, config.channels);
    // This is a preference the decoder may ignore, so decode handles planar float as well as
    // packed.
    context->request_sample_fmt = AV_SAMPLE_FMT_FLT;
    if (const int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
        return unexpected(no_decoder(status));
    }
    // Read before the Session is built because it also sizes the buffer: stereo needs 2 x 1024 =
    // 2048 floats.
    const int channels = config.channels;
    return SoundDecoder(std::make_unique<Session>(
        Session{std::move(context), PacketInput{}, std::move(frame), channels,
                std::vector<float>(static_cast<std::size_t>(channels) * FRAMES_PER_PACKET)}));
}

// Takes one packet in and gives at most one frame out, as interleaved floats. The span points into
// the session's buffer, so it is valid only until the next decode call or the decoder's
// destruction; callers that need the samples longer must copy them.
Result<std::span<const float>> SoundDecoder::decode(std::span<const std::uint8_t> packet) {
    Session& session = *session_;
    if (const int status = session.input.wrap(packet); status < 0) {
        return unexpected(failed(status));
    }
    if (const int status = session.input.send_to(session.context.get()); status < 0) {
        return unexpected(failed(status));
    }
    AVFrame& frame = *session.frame;
    av_frame_unref(&frame);
    const int status = avcodec_receive_frame(session.context.get(), &frame);
    // The decoder took the packet but has no frame yet. That is a success with an empty span, not
    // an error.
    if (status == AVERROR(EAGAIN)) {
        return std::span<const float>();
    }
    if (status < 0) {
        return unexpected(failed(status));
    }

    // The output buffer holds 1024 frames of the configured channels in
    // float; a packet that decodes to anything else (a stream that is not
    // plain AAC LC, e.g. with SBR doubling the frames) cannot be delivered.
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // This also keeps the copies below in bounds: with stereo the highest index written is 1023 x
    // 2 + 1 = 2047, the last of 2048. A frame shorter than 1024 passes. Mapping the format to its
    // packed form lets one comparison accept both float layouts.
    if (frame.ch_layout.nb_channels != session.channels || frame.nb_samples > FRAMES_PER_PACKET ||
        frame.sample_rate != session.context->sample_rate ||
        av_get_packed_sample_fmt(format) != AV_SAMPLE_FMT_FLT) {
        return unexpected(failed(AVERROR_INVALIDDATA));
    }
    const auto channels = static_cast<std::size_t>(session.channels);
    const auto frames = static_cast<std::size_t>(frame.nb_samples);
    float* out = session.output.data();
    // Planar data has one array per channel and is interleaved here: in stereo, sample 3 of
    // channel 1 lands at 3 x 2 + 1 = 7.
    if (av_sample_fmt_is_planar(format)) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const auto* in = reinterpret_cast<const float*>(frame.extended_data[channel]);
            for (std::size_t i = 0; i < frames; ++i) {
                out[i * channels + channel] = in[i];
            }
        }
    } else {
        // Packed data is already interleaved in the first plane, so one straight copy is enough.
        const auto* in = reinterpret_cast<const float*>(frame.extended_data[0]);
        std::copy(in, in + frames * channels, out);
    }
    // The length counts floats, not frames: 1024 stereo frames give 2048.
    return std::span<const float>(out, frames * channels);
}

} // namespace obs_camera_plugin::decode
