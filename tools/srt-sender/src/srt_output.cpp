/*
 * Sends H.264 pictures as MPEG-TS through libavformat. Accepting sets up the muxer and its one
 * stream, waits for the connection and writes the header; only then does an SrtOutput exist, so
 * every write follows a header. The muxer context is owned from its creation on, and each early
 * return releases it.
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

// libavformat polls this during blocking I/O and gives up the operation when it returns non-zero.
int stop_requested(void* flag) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

} // namespace

// avformat_free_context does not close the I/O context, so that goes first. It is still null when
// accept fails before the connection is open.
void SrtOutput::Close::operator()(AVFormatContext* context) const {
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
    std::unique_ptr<AVFormatContext, Close> context(raw);
    context->interrupt_callback.callback = stop_requested;
    // The context keeps this pointer after accept returns, so the flag must outlive the SrtOutput.
    // The cast only fits the void* field; the callback reads the flag as const.
    context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&stop);

    AVStream* stream = avformat_new_stream(context.get(), nullptr);
    if (stream == nullptr) {
        return failure("no stream for the pictures");
    }
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_H264;
    stream->codecpar->width = track.width;
    stream->codecpar->height = track.height;
    stream->time_base = AVRational{1, 90'000};
    stream->avg_frame_rate = AVRational{track.fps, 1};

    // Blocks until a caller connects; the interrupt callback ends the wait.
    status = avio_open2(&context->pb, url.c_str(), AVIO_FLAG_WRITE, &context->interrupt_callback,
                        nullptr);
    if (status < 0) {
        return failure(av_failure("listening at " + url, status));
    }
    status = avformat_write_header(context.get(), nullptr);
    if (status < 0) {
        return failure(av_failure("writing the MPEG-TS header", status));
    }
    // Moving the unique_ptr leaves the context where it is, so the stream pointer stays valid.
    return SrtOutput(std::move(context), stream);
}

Result<bool> SrtOutput::write(std::span<const std::uint8_t> annex_b, std::uint64_t pts_us,
                              bool key_frame) {
    media_gen::PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(annex_b.size())) < 0) {
        return failure("no packet of " + std::to_string(annex_b.size()) + " bytes");
    }
    std::memcpy(packet->data, annex_b.data(), annex_b.size());
    packet->stream_index = stream_->index;
    // Microseconds become stream ticks, rounded to the nearest: at 1/90000, 33,333 becomes 3000.
    // The stream's own time base is used because writing the header may change it.
    packet->pts = av_rescale_q(static_cast<std::int64_t>(pts_us), AVRational{1, 1'000'000},
                               stream_->time_base);
    // Equal decode and presentation times hold only for pictures that arrive in presentation
    // order, without reordering.
    packet->dts = packet->pts;
    packet->flags = key_frame ? AV_PKT_FLAG_KEY : 0;
    // Straight to the muxer (one track: nothing to interleave), then out of
    // the I/O buffer, so that no part of the picture waits for the next one.
    int status = av_write_frame(context_.get(), packet.get());
    if (status < 0) {
        return failure(av_failure("sending a picture", status));
    }
    avio_flush(context_->pb);
    // avio_flush returns nothing; a failed send shows only in this field.
    if (context_->pb->error < 0) {
        return failure(av_failure("sending a picture", context_->pb->error));
    }
    return true;
}

} // namespace srt_sender
