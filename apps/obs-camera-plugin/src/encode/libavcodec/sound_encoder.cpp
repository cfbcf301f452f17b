// SoundEncoder on libavcodec's native AAC encoder. It takes 1024-frame planar
// frames; the host's interleaved blocks of any length are gathered in an
// interleaved FIFO and split into planes one frame at a time.
#include "encode/sound_encoder.hpp"

#include "camera_protocol/clock.hpp"
#include "decode/libavcodec/handles.hpp"
#include "decode/libavcodec/status_text.hpp"
#include "encode/audio_specific_config.hpp"
#include "encode/libavcodec/audio_fifo.hpp"
#include "encode/sound_timeline.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace obs_camera_plugin::encode {

using camera_protocol::unexpected;
using decode::libavcodec::CodecContextPtr;
using decode::libavcodec::FramePtr;
using decode::libavcodec::PacketPtr;
using decode::libavcodec::status_text;
using libavcodec::AudioFifoPtr;

namespace {

// AAC-LC: FFmpeg 6.1 (libavcodec 60.26) renamed the profile constants and
// FFmpeg 8 dropped the old names.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 26, 100)
constexpr int aac_low_profile = AV_PROFILE_AAC_LOW;
#else
constexpr int aac_low_profile = FF_PROFILE_AAC_LOW;
#endif

// Taken from the timeline, which counts packets in this unit; a different size here would make the
// packet times drift from the sound.
constexpr int FRAME_SIZE = static_cast<int>(SoundTimeline::FRAMES_PER_PACKET);

std::string failed(int status) {
    return status_text("AAC encoding failed (", status);
}

// An opened encoder and its reusable input frame.
struct Coder {
    // The context and the frame are set up together, since the frame copies the context's rate and
    // channel layout.
    CodecContextPtr context;
    FramePtr frame;
};

// The coder, or a negative AVERROR.
camera_protocol::Expected<Coder, int> open_coder(std::uint32_t sample_rate,
                                                 std::uint32_t channels) {
    // Looked up by name, because a lookup by codec id could return another AAC encoder if the
    // FFmpeg build has one.
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) {
        return unexpected(AVERROR_ENCODER_NOT_FOUND);
    }
    Coder coder{CodecContextPtr(avcodec_alloc_context3(codec)), FramePtr(av_frame_alloc())};
    if (!coder.context || !coder.frame) {
        return unexpected(AVERROR(ENOMEM));
    }
    AVCodecContext* context = coder.context.get();
    // Planar float is the format the native encoder takes, which is why encode_from_fifo has to
    // split the interleaved samples.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = static_cast<int>(sample_rate);
    context->time_base = AVRational{1, static_cast<int>(sample_rate)};
    context->bit_rate = SoundEncoder::BITRATE;
    context->profile = aac_low_profile;
    av_channel_layout_default(&context->ch_layout, static_cast<int>(channels));
    if (const int status = avcodec_open2(context, codec, nullptr); status < 0) {
        return unexpected(status);
    }
    // The format, the frame size and the channel layout must be set before av_frame_get_buffer,
    // which works out the number and size of the planes from them.
    AVFrame* frame = coder.frame.get();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = context->sample_rate;
    frame->nb_samples = FRAME_SIZE;
    if (const int status = av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        status < 0) {
        return unexpected(status);
    }
    if (const int status = av_frame_get_buffer(frame, 0); status < 0) {
        return unexpected(status);
    }
    return coder;
}

} // namespace

// Samples pass from the FIFO through `interleaved` into the coder's frame, and come out as packets
// that take their times from the timeline. The coder is replaced after each finished run; the
// other buffers are kept. The field order matters, because create fills this struct by position.
struct SoundEncoder::Session {
    std::array<std::uint8_t, 2> config;
    std::uint32_t sample_rate;
    std::uint32_t channels;
    // Read from the first coder only; later ones are opened with the same rate and channel count.
    std::uint32_t priming;
    Coder coder;
    AudioFifoPtr fifo;              // interleaved samples not yet encoded
    std::vector<float> interleaved; // one frame read from the FIFO
    PacketPtr packet;
    SoundTimeline timeline;

    // Hands over every packet the encoder has ready.
    Result<void> drain(SubmitSound submit) {
        // One frame sent in may yield no packet or several, so this asks until the encoder wants
        // more input (EAGAIN) or, after a flush, has nothing left (EOF). Both count as success.
        while (true) {
            const int status = avcodec_receive_packet(coder.context.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                return {};
            }
            if (status < 0) {
                return unexpected(failed(status));
            }
            MediaItem item;
            // The payload points into the packet's own memory, so the packet may be unreferenced
            // only after submit returns.
            item.payload =
                std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(packet->size));
            // Each call moves the timeline on by one packet, so it must be made exactly once per
            // packet, in the order they come out.
            item.pts_us = timeline.next_packet_pts();
            item.duration_us = timeline.packet_duration_us();
            item.kind = camera_protocol::sender::MediaKind::sound;
            item.key_frame = false;
            item.submitted_us = camera_protocol::now_us();
            submit(item);
            av_packet_unref(packet.get());
        }
    }

    // Encodes the first `frames` (at most one frame's worth) of the FIFO,
    // the rest of the frame silent.
    Result<void> encode_from_fifo(int frames, SubmitSound submit) {
        AVFrame* frame = coder.frame.get();
        // The encoder may still hold a reference to the buffers of the previous frame. This gives
        // the frame fresh ones in that case, so the plane pointers may be fetched only afterwards.
        if (const int status = av_frame_make_writable(frame); status < 0) {
            return unexpected(failed(status));
        }
        // The FIFO functions take an array of plane pointers. Interleaved sound has a single
        // plane, so the address of one pointer is enough.
        void* target = interleaved.data();
        // Counts are in samples per channel, not in floats. A short read carries no error code of
        // its own and is reported as AVERROR_BUG.
        if (const int read = av_audio_fifo_read(fifo.get(), &target, frames); read != frames) {
            return unexpected(failed(read < 0 ? read : AVERROR_BUG));
        }
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            auto* plane = reinterpret_cast<float*>(frame->extended_data[channel]);
            for (int n = 0; n < frames; ++n) {
                // In stereo, sample 3 of channel 1 is at index 3 * 2 + 1 = 7.
                plane[n] = interleaved[static_cast<std::size_t>(n) * channels + channel];
            }
            // The frame is reused, so without this a partial frame would end in old samples. A
            // full frame leaves nothing to fill.
            std::fill(plane + frames, plane + FRAME_SIZE, 0.0f);
        }
        // The frame keeps its 1024 samples even when only part of it is sound, which matches the
        // timeline's fixed packet length.
        if (const int status = avcodec_send_frame(coder.context.get(), frame); status < 0) {
            return unexpected(failed(status));
        }
        // Packets are collected after every frame, because an encoder with unread output may
        // refuse the next one.
        return drain(submit);
    }
};

// These members are defined here because destroying the unique_ptr needs the complete Session. A
// moved-from encoder has no session and may only be assigned to or destroyed.
SoundEncoder::SoundEncoder(std::unique_ptr<Session> session) : session_(std::move(session)) {}
SoundEncoder::SoundEncoder(SoundEncoder&&) noexcept = default;
SoundEncoder& SoundEncoder::operator=(SoundEncoder&&) noexcept = default;
SoundEncoder::~SoundEncoder() = default;

Result<SoundEncoder> SoundEncoder::create(std::uint32_t sample_rate, std::uint32_t channels) {
    // Checked before anything is opened, so that an unsupported format gets its own message rather
    // than an encoder status.
    const auto config = encode::audio_specific_config(sample_rate, channels);
    if (!config) {
        return unexpected("sound at " + std::to_string(sample_rate) + " Hz is not sent");
    }
    auto coder = open_coder(sample_rate, channels);
    if (!coder) {
        return unexpected(status_text("no AAC encoder (", coder.error()));
    }
    // Room for two frames is only the starting size; av_audio_fifo_write enlarges the FIFO when a
    // block needs more.
    AudioFifoPtr fifo(
        av_audio_fifo_alloc(AV_SAMPLE_FMT_FLT, static_cast<int>(channels), 2 * FRAME_SIZE));
    PacketPtr packet(av_packet_alloc());
    if (!fifo || !packet) {
        return unexpected(status_text("no AAC encoder (", AVERROR(ENOMEM)));
    }
    // The padding is known only once avcodec_open2 has run. A negative value would turn into a
    // huge unsigned count, hence the floor of 0.
    const auto priming = static_cast<std::uint32_t>(std::max(coder->context->initial_padding, 0));
    return SoundEncoder(std::make_unique<Session>(
        Session{*config, sample_rate, channels, priming, std::move(coder).value(), std::move(fifo),
                std::vector<float>(static_cast<std::size_t>(FRAME_SIZE) * channels),
                std::move(packet), SoundTimeline(sample_rate, priming)}));
}

std::array<std::uint8_t, 2> SoundEncoder::audio_specific_config() const {
    return session_->config;
}
std::uint32_t SoundEncoder::sample_rate() const {
    return session_->sample_rate;
}
std::uint32_t SoundEncoder::channels() const {
    return session_->channels;
}
std::uint32_t SoundEncoder::priming() const {
    return session_->priming;
}

// Blocks need not match the frame size. With blocks of 480 frames, the first two leave 960 in the
// FIFO and encode nothing; the third makes 1440, of which 1024 are encoded and 416 wait for the
// next block.
Result<void> SoundEncoder::encode(const SoundBlock& block, SubmitSound submit) {
    Session& s = *session_;
    // Done before the timeline or the FIFO is touched, so a refused block leaves the run as it
    // was. The size check also keeps the FIFO write from reading past the samples, and the limit
    // keeps the count within an int.
    if (block.frames > MAX_BLOCK_FRAMES ||
        block.samples.size() != static_cast<std::size_t>(block.frames) * s.channels) {
        return unexpected(failed(AVERROR(EINVAL)));
    }
    if (s.timeline.continues(block.capture_us)) {
        s.timeline.extend(block.frames);
    } else {
        // The samples still in the encoder belong to the old run and are
        // timed on it: they go out before the new run starts on a fresh
        // encoder, rather than leaking into it.
        if (s.timeline.started()) {
            if (auto finished = finish(submit); !finished) {
                return finished;
            }
        }
        s.timeline.restart(block.capture_us, block.frames);
    }
    // The FIFO's signature wants a non-const pointer, but writing to the FIFO only reads from it.
    void* source = const_cast<float*>(block.samples.data());
    const int written = av_audio_fifo_write(s.fifo.get(), &source, static_cast<int>(block.frames));
    if (written != static_cast<int>(block.frames)) {
        return unexpected(failed(written < 0 ? written : AVERROR(ENOMEM)));
    }
    // A long block can fill many frames: 65536 frames make 64. When the loop runs to its end,
    // fewer than 1024 frames remain.
    while (av_audio_fifo_size(s.fifo.get()) >= FRAME_SIZE) {
        if (auto encoded = s.encode_from_fifo(FRAME_SIZE, submit); !encoded) {
            return encoded;
        }
    }
    return {};
}

Result<void> SoundEncoder::finish(SubmitSound submit) {
    Session& s = *session_;
    if (const int left = av_audio_fifo_size(s.fifo.get()); left > 0) {
        if (auto encoded = s.encode_from_fifo(left, submit); !encoded) {
            return encoded;
        }
    }
    // A null frame tells the encoder that no more input follows, so the drain below also gets the
    // packets it was holding back.
    if (const int status = avcodec_send_frame(s.coder.context.get(), nullptr); status < 0) {
        return unexpected(failed(status));
    }
    if (auto drained = s.drain(submit); !drained) {
        return drained;
    }
    // Only after the drain, whose packets are still timed on this run. From here the next block
    // counts as a first one and restarts the timeline.
    s.timeline.stop();
    // A drained encoder takes no more input: the next run gets a fresh one.
    auto coder = open_coder(s.sample_rate, s.channels);
    if (!coder) {
        return unexpected(failed(coder.error()));
    }
    // Assigning frees the drained context and its frame.
    s.coder = std::move(coder).value();
    return {};
}

} // namespace obs_camera_plugin::encode
