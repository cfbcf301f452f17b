/*
 * Produces an endless sine tone, steady or in bursts, as raw AAC packets. Opening the encoder
 * fixes the format, keeps a copy of the decoder configuration and allocates one sound frame, which
 * is then refilled for each block. Every call for the next block synthesises samples from a
 * running sample count, sends them to libavcodec and collects the packets that are ready. That
 * count is both the phase of the tone and the timestamp, so the blocks join without a break.
 */
#include "media_gen/tone_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace media_gen {
namespace {

// AAC-LC: FFmpeg 6.1 (libavcodec 60.26) renamed the profile constants and
// FFmpeg 8 dropped the old names.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 26, 100)
constexpr int aac_low_profile = AV_PROFILE_AAC_LOW;
#else
constexpr int aac_low_profile = FF_PROFILE_AAC_LOW;
#endif

} // namespace

// Checks the settings before allocating, then sets up the codec context, the frame and the packet.
// An encoder is returned only when all the steps have succeeded.
Result<ToneEncoder> ToneEncoder::open(const ToneSettings& settings) {
    if (settings.channels < 1 || settings.channels > 2 || settings.sample_rate == 0) {
        return failure("a tone has one or two channels and a sample rate");
    }
    // libavcodec's own AAC LC encoder, always present.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr) {
        return failure("this libavcodec has no aac encoder");
    }
    ToneEncoder encoder;
    encoder.settings_ = settings;
    encoder.context_.reset(avcodec_alloc_context3(codec));
    encoder.frame_.reset(av_frame_alloc());
    encoder.packet_.reset(av_packet_alloc());
    if (!encoder.context_ || !encoder.frame_ || !encoder.packet_) {
        return failure("out of memory for the sound encoder");
    }
    AVCodecContext* context = encoder.context_.get();
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = static_cast<int>(settings.sample_rate);
    av_channel_layout_default(&context->ch_layout, settings.channels);
    context->bit_rate = settings.bit_rate;
    // One tick is one sample, which lets next() use its sample count directly as the pts.
    context->time_base = AVRational{1, static_cast<int>(settings.sample_rate)};
    context->profile = aac_low_profile;
    // The AudioSpecificConfig goes to extradata; packets stay raw (no ADTS).
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int status = avcodec_open2(context, codec, nullptr); status < 0) {
        return failure(av_failure("could not open the aac encoder", status));
    }
    // The frame size and extradata are known only once the codec is open. The frame below takes
    // its length from this size.
    if (context->frame_size != static_cast<int>(AAC_FRAME_SAMPLES) ||
        context->extradata_size <= 0) {
        return failure("the aac encoder does not make 1024-sample packets with a configuration");
    }
    encoder.config_.assign(context->extradata, context->extradata + context->extradata_size);

    // av_frame_get_buffer works out the buffer size from the format, sample count and channel
    // layout, so these must be set first.
    AVFrame* frame = encoder.frame_.get();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = context->sample_rate;
    frame->nb_samples = context->frame_size;
    if (int status = av_channel_layout_copy(&frame->ch_layout, &context->ch_layout); status < 0) {
        return failure(av_failure("could not set the channel layout", status));
    }
    if (int status = av_frame_get_buffer(frame, 0); status < 0) {
        return failure(av_failure("could not allocate a sound buffer", status));
    }
    return encoder;
}

// Samples of priming the encoder puts before the real sound. The clamp keeps a negative value from
// turning into a huge unsigned one.
std::uint32_t ToneEncoder::delay_samples() const {
    return static_cast<std::uint32_t>(std::max(context_->initial_padding, 0));
}

// Encodes one block of 1024 samples. The list may be empty, because the encoder can hold sound
// back before it gives out a packet.
Result<std::vector<std::vector<std::uint8_t>>> ToneEncoder::next() {
    AVFrame* frame = frame_.get();
    // The encoder may still hold a reference to the last block's buffer; this gives the frame a
    // buffer of its own before it is overwritten.
    if (int status = av_frame_make_writable(frame); status < 0) {
        return failure(av_failure("could not reuse the sound buffer", status));
    }
    const double rate = settings_.sample_rate;
    for (int channel = 0; channel < frame->ch_layout.nb_channels; ++channel) {
        auto* samples = reinterpret_cast<float*>(frame->data[channel]);
        // The second channel uses its own amplitude if one is set, otherwise that of the first.
        const double amplitude = channel == 1
                                     ? settings_.second_amplitude.value_or(settings_.amplitude)
                                     : settings_.amplitude;
        for (int i = 0; i < frame->nb_samples; ++i) {
            // Whole periods dropped first, so the phase stays exact over long runs.
            const std::uint64_t sample = samples_done_ + static_cast<std::uint64_t>(i);
            if (settings_.burst_every > 0) {
                // Whole burst periods added first, so a sample before the
                // origin has its place in the pattern too.
                const std::uint64_t every = settings_.burst_every;
                // With a period of 48000 and an origin of 1000, sample 0 lands at place 47000 and
                // sample 1000 at place 0, where a burst begins. Without the added period the
                // unsigned subtraction would wrap for sample 0.
                const std::uint64_t place = (sample + every - burst_origin_ % every) % every;
                if (place >= settings_.burst_samples) {
                    samples[i] = 0;
                    continue;
                }
            }
            double n = static_cast<double>(sample);
            // For 1000 Hz at 48000 samples a second, sample 60 is 1.25 cycles in; 0.25 is kept,
            // the crest of the sine.
            double cycles = std::fmod(settings_.frequency * n / rate, 1.0);
            samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * cycles));
        }
    }
    frame->pts = static_cast<std::int64_t>(samples_done_);
    samples_done_ += static_cast<std::uint64_t>(frame->nb_samples);

    if (int status = avcodec_send_frame(context_.get(), frame); status < 0) {
        return failure(av_failure("sound encoding failed", status));
    }
    std::vector<std::vector<std::uint8_t>> packets;
    while (true) {
        int status = avcodec_receive_packet(context_.get(), packet_.get());
        // EAGAIN only means that the encoder wants more sound first, so it ends the loop as a
        // success.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return packets;
        }
        if (status < 0) {
            return failure(av_failure("sound encoding failed", status));
        }
        // The bytes are copied out because the packet is emptied and reused in the next round.
        packets.emplace_back(packet_->data, packet_->data + packet_->size);
        av_packet_unref(packet_.get());
    }
}

} // namespace media_gen
