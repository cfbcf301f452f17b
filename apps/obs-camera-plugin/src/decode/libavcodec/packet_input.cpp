#include "decode/libavcodec/packet_input.hpp"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>

namespace obs_camera_plugin::decode::libavcodec {

int PacketInput::wrap(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return AVERROR(EINVAL); // a packet's size is an int
    }
    if (!packet_) {
        packet_.reset(av_packet_alloc());
        if (!packet_) {
            return AVERROR(ENOMEM);
        }
    }
    av_packet_unref(packet_.get());

    const std::size_t padded = bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!buffer_ || buffer_->size < padded || !av_buffer_is_writable(buffer_.get())) {
        buffer_.reset(av_buffer_alloc(padded));
        if (!buffer_) {
            return AVERROR(ENOMEM);
        }
    }
    std::copy(bytes.begin(), bytes.end(), buffer_->data);
    std::fill_n(buffer_->data + bytes.size(), AV_INPUT_BUFFER_PADDING_SIZE, std::uint8_t{0});

    packet_->buf = av_buffer_ref(buffer_.get());
    if (!packet_->buf) {
        return AVERROR(ENOMEM);
    }
    packet_->data = buffer_->data;
    packet_->size = static_cast<int>(bytes.size());
    return 0;
}

int PacketInput::send_to(AVCodecContext* context) {
    const int status = avcodec_send_packet(context, packet_.get());
    // Our reference must go now so that the buffer is writable for the next
    // packet once the decoder has let go of it too.
    av_packet_unref(packet_.get());
    return status;
}

} // namespace obs_camera_plugin::decode::libavcodec
