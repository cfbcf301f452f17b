/*
 * Sets up libavformat's MPEG-TS muxer on top of its srt protocol and feeds it one packet at a
 * time. accept builds the context, describes the tracks, blocks until a caller connects and writes
 * the header; only then does an SrtOutput exist, so write and write_sound have a connection to
 * work on. Both go through send, which stamps the packet, muxes it and flushes it. The context
 * owns the streams and is released by Close, on failure paths too.
 */
#include "srt_output.hpp"

#include "media_gen/ffmpeg.hpp"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace srt_sender {
namespace {

using media_gen::av_failure;
using media_gen::failure;

// libavformat calls this during blocking I/O and gives the operation up when it returns nonzero.
int stop_requested(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

} // namespace

void SrtOutput::Close::operator()(AVFormatContext* context) const {
    // pb is still null when accept fails before or while opening the connection. It has to be
    // closed here because avformat_free_context does not close it.
    if (context->pb != nullptr) {
        avio_closep(&context->pb);
    }
    avformat_free_context(context);
}

Result<SrtOutput> SrtOutput::accept(const std::string& url, const TrackInfo& track,
                                    const std::atomic<bool>& stop) {
    AVFormatContext* raw = nullptr;
    int status = avformat_alloc_output_context2(&raw, nullptr, "mpegts", nullptr);
    if (status < 0 || raw == nullptr) {
        return failure(av_failure("no MPEG-TS muxer", status));
    }
    // Owned from here on, so each early return below frees the context and the streams added to
    // it.
    std::unique_ptr<AVFormatContext, Close> context(raw);
    context->interrupt_callback.callback = stop_requested;
    // The context keeps this address, so stop must outlive the SrtOutput. The cast only fits the
    // void* field: stop_requested reads the flag as const.
    context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&stop);

    AVStream* stream = avformat_new_stream(context.get(), nullptr);
    if (stream == nullptr) {
        return failure("no stream for the pictures");
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = track.hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    stream->codecpar->width = track.width;
    stream->codecpar->height = track.height;
    // 90 kHz is the unit of MPEG-TS timestamps.
    stream->time_base = AVRational{1, 90'000};
    stream->avg_frame_rate = AVRational{track.fps, 1};

    AVStream* sound = nullptr;
    if (track.sound) {
        const SoundInfo& info = *track.sound;
        sound = avformat_new_stream(context.get(), nullptr);
        if (sound == nullptr) {
            return failure("no stream for the sound");
        }
        sound->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        sound->codecpar->codec_id = AV_CODEC_ID_AAC;
        sound->codecpar->sample_rate = static_cast<int>(info.sample_rate);
        av_channel_layout_default(&sound->codecpar->ch_layout, info.channels);
        // Samples per channel in one AAC packet: at 48000 Hz a packet lasts about 21.3 ms.
        sound->codecpar->frame_size = 1024;
        sound->time_base = AVRational{1, 90'000};
        // With the AudioSpecificConfig the muxer writes each raw packet with
        // an ADTS header, as MPEG-TS carries AAC.
        const auto size = info.audio_specific_config.size();
        // Allocated with libav's own allocator because the context frees it with the stream. The
        // zeroed padding is there for libav's readers, which may read past the end; extradata_size
        // leaves it out.
        sound->codecpar->extradata =
            static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (sound->codecpar->extradata == nullptr) {
            return failure("out of memory for the sound's configuration");
        }
        std::memcpy(sound->codecpar->extradata, info.audio_specific_config.data(), size);
        sound->codecpar->extradata_size = static_cast<int>(size);
    }

    // Blocks until a caller connects; the interrupt callback ends the wait.
    status = avio_open2(&context->pb, url.c_str(), AVIO_FLAG_WRITE, &context->interrupt_callback,
                        nullptr);
    if (status < 0) {
        return failure(av_failure("listening at " + url, status));
    }
    // Every sound packet in a PES packet of its own, so none waits for the
    // next ones.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "pes_payload_size", "0", 0);
    status = avformat_write_header(context.get(), &options);
    // The muxer leaves options it did not use in the dictionary, so it is freed before the status
    // is looked at, on success and failure alike.
    av_dict_free(&options);
    if (status < 0) {
        return failure(av_failure("writing the MPEG-TS header", status));
    }
    // Moving the pointer does not move the context, so stream and sound stay valid.
    return SrtOutput(std::move(context), stream, sound);
}

Result<bool> SrtOutput::write(std::span<const std::uint8_t> annex_b, std::uint64_t pts_us,
                              bool key_frame) {
    return send(stream_, annex_b, pts_us, key_frame, "sending a picture");
}

Result<bool> SrtOutput::write_sound(std::span<const std::uint8_t> aac, std::uint64_t pts_us) {
    if (sound_ == nullptr) {
        return failure("the stream has no sound track");
    }
    // Flagged as key because a sound packet does not wait for an earlier one to be decodable,
    // unlike most pictures.
    return send(sound_, aac, pts_us, true, "sending sound");
}

Result<bool> SrtOutput::send(AVStream* stream, std::span<const std::uint8_t> data,
                             std::uint64_t pts_us, bool key_frame, const char* what) {
    media_gen::PacketPtr packet(av_packet_alloc());
    // av_new_packet allocates the payload together with its padding; PacketPtr releases both on
    // every return.
    if (!packet || av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) {
        return failure("no packet of " + std::to_string(data.size()) + " bytes");
    }
    std::memcpy(packet->data, data.data(), data.size());
    packet->stream_index = stream->index;
    // Uses the stream's time base as it stands now, since writing the header may change it. At 90
    // kHz, 1,040,000 us becomes 93,600.
    packet->pts = av_rescale_q(static_cast<std::int64_t>(pts_us), AVRational{1, 1'000'000},
                               stream->time_base);
    // Equal decode and presentation times hold only for pictures that arrive in presentation
    // order, without reordering.
    packet->dts = packet->pts;
    packet->flags = key_frame ? AV_PKT_FLAG_KEY : 0;
    // Straight to the muxer (each track comes in time order, sent as it falls
    // due), then out of the I/O buffer, so that nothing waits for what follows.
    int status = av_write_frame(context_.get(), packet.get());
    if (status < 0) {
        return failure(av_failure(what, status));
    }
    avio_flush(context_->pb);
    // avio_flush returns nothing, so a failed write to the connection shows only in the I/O
    // context's error field.
    if (context_->pb->error < 0) {
        return failure(av_failure(what, context_->pb->error));
    }
    return true;
}

} // namespace srt_sender
