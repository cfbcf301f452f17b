/*
 * Runs libavcodec decoders over encoded units so that tests can inspect the frames. A decoder is
 * opened with its configuration record, fed one unit at a time and flushed at the end; decoding
 * and flushing share one routine that sends a packet and collects the frames that are ready.
 */
#include "decode.hpp"

#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace media_gen::testing {
namespace {

// The encoders' statistics would drown the test output.
const int QUIET_CODEC_LOGS = [] {
    av_log_set_level(AV_LOG_ERROR);
    return 0;
}();

} // namespace

Result<TestDecoder> TestDecoder::open(AVCodecID codec_id, ByteView extradata) {
    const AVCodec* codec = avcodec_find_decoder(codec_id);
    if (codec == nullptr) {
        return failure("no decoder");
    }
    TestDecoder decoder;
    decoder.context_.reset(avcodec_alloc_context3(codec));
    decoder.packet_.reset(av_packet_alloc());
    if (!decoder.context_ || !decoder.packet_) {
        return failure("out of memory");
    }
    // One thread: every picture comes out as soon as its unit goes in.
    decoder.context_->thread_count = 1;
    // libavcodec may read past the end of extradata, so zeroed padding must follow it. It must
    // also come from the av_malloc family, because the context frees it.
    auto* copy =
        static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (copy == nullptr) {
        return failure("out of memory");
    }
    if (!extradata.empty()) {
        std::memcpy(copy, extradata.data(), extradata.size());
    }
    decoder.context_->extradata = copy; // freed with the context
    // The size leaves out the padding.
    decoder.context_->extradata_size = static_cast<int>(extradata.size());
    if (int status = avcodec_open2(decoder.context_.get(), codec, nullptr); status < 0) {
        return failure(av_failure("could not open the decoder", status));
    }
    return decoder;
}

// Copies the unit into a packet with its own padded buffer. The packet is released after a failed
// send too, leaving it empty for the next call.
Result<std::vector<FramePtr>> TestDecoder::decode(ByteView unit) {
    AVPacket* packet = packet_.get();
    if (int status = av_new_packet(packet, static_cast<int>(unit.size())); status < 0) {
        return failure(av_failure("could not make a packet", status));
    }
    std::memcpy(packet->data, unit.data(), unit.size());
    auto frames = send(packet);
    av_packet_unref(packet);
    return frames;
}

// Ends the stream, so it can be called once: a second null packet is answered with AVERROR_EOF,
// which send() reports as a failure.
Result<std::vector<FramePtr>> TestDecoder::flush() {
    return send(nullptr);
}

Result<std::vector<FramePtr>> TestDecoder::send(const AVPacket* packet) {
    int status = avcodec_send_packet(context_.get(), packet);
    if (status < 0) {
        return failure(av_failure("decoding failed", status));
    }
    std::vector<FramePtr> frames;
    while (true) {
        // Each round needs a new frame, since a filled one is moved into the result.
        FramePtr frame(av_frame_alloc());
        status = avcodec_receive_frame(context_.get(), frame.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return frames;
        }
        if (status < 0) {
            return failure(av_failure("decoding failed", status));
        }
        frames.push_back(std::move(frame));
    }
}

} // namespace media_gen::testing
