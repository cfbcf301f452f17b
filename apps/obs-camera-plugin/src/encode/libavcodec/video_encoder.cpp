// VideoEncoder on libavcodec. In software the encoder is sent a frame that
// references the pool slot's buffers (no copy; libx264 copies the picture
// into its own memory while encoding it, and libavcodec drops its reference
// once the packet is out); with VAAPI the slot is uploaded to a surface
// first. Either way the slot is given back before encode returns.
#include "encode/video_encoder.hpp"

#include "camera_protocol/nal.hpp"
#include "decode/libavcodec/status_text.hpp"
#include "encode/libavcodec/encoder_setup.hpp"
#include "encode/libavcodec/pool_slots.hpp"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include <algorithm>
#include <cerrno>
#include <utility>

namespace obs_camera_plugin::encode {

using camera_protocol::unexpected;
using decode::libavcodec::FramePtr;
using decode::libavcodec::PacketPtr;
using decode::libavcodec::status_text;
using libavcodec::OpenedEncoder;

namespace {

std::string not_started(int status) {
    return status_text("the encoder did not start (", status);
}

std::string took_none(int status) {
    return status_text("the encoder took no picture (", status);
}

// Gives a taken slot back when the encode call ends, however it ends.
class SlotReturn {
  public:
    SlotReturn(PicturePool& pool, std::size_t slot) : pool_(pool), slot_(slot) {}
    SlotReturn(const SlotReturn&) = delete;
    SlotReturn& operator=(const SlotReturn&) = delete;
    ~SlotReturn() { pool_.give_back(slot_); }

  private:
    PicturePool& pool_;
    std::size_t slot_;
};

} // namespace

struct VideoEncoder::Session {
    OpenedEncoder encoder;
    std::uint32_t fps;
    std::uint32_t bitrate;
    PacketPtr packet;
    EncodedPicture picture;  // reused, so its buffer keeps its capacity
    bool key_wanted = false; // after a restart

    // The frame to send for a slot's picture: a reference to it, or its
    // upload to a VAAPI surface.
    camera_protocol::Expected<FramePtr, int> input_frame(const AVFrame& slot_frame) {
        FramePtr frame(av_frame_alloc());
        if (!frame) {
            return unexpected(AVERROR(ENOMEM));
        }
        if (!encoder.surfaces) {
            if (const int status = av_frame_ref(frame.get(), &slot_frame); status < 0) {
                return unexpected(status);
            }
            return frame;
        }
        if (const int status = av_hwframe_get_buffer(encoder.surfaces.get(), frame.get(), 0);
            status < 0) {
            return unexpected(status);
        }
        if (const int status = av_hwframe_transfer_data(frame.get(), &slot_frame, 0); status < 0) {
            return unexpected(status);
        }
        if (const int status = av_frame_copy_props(frame.get(), &slot_frame); status < 0) {
            return unexpected(status);
        }
        return frame;
    }

    // Hands out every packet the encoder has ready.
    Result<void> drain(OnEncoded on_encoded) {
        while (true) {
            const int status = avcodec_receive_packet(encoder.context.get(), packet.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                return {};
            }
            if (status < 0) {
                return unexpected(took_none(status));
            }
            picture.data.clear();
            const camera_protocol::nal::ByteView stream(packet->data,
                                                        static_cast<std::size_t>(packet->size));
            for (const camera_protocol::nal::ByteView unit :
                 camera_protocol::nal::annex_b_units(stream)) {
                camera_protocol::nal::append_length_prefixed(picture.data, unit);
            }
            picture.pts_us = static_cast<std::uint64_t>(std::max<std::int64_t>(packet->pts, 0));
            picture.key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (picture.key_frame) {
                picture.record = encoder.record;
            } else {
                picture.record.reset();
            }
            av_packet_unref(packet.get());
            on_encoded(picture);
        }
    }
};

VideoEncoder::VideoEncoder(std::unique_ptr<Session> session) : session_(std::move(session)) {}
VideoEncoder::VideoEncoder(VideoEncoder&&) noexcept = default;
VideoEncoder& VideoEncoder::operator=(VideoEncoder&&) noexcept = default;
VideoEncoder::~VideoEncoder() = default;

Result<VideoEncoder> VideoEncoder::create(std::uint32_t fps, std::uint32_t bitrate) {
    if (fps < 1 || fps > MAX_FPS || bitrate < MIN_BITRATE || bitrate > MAX_BITRATE) {
        return unexpected(not_started(AVERROR(EINVAL)));
    }
    auto encoder = libavcodec::open_video_encoder(fps, bitrate);
    if (!encoder) {
        return unexpected(not_started(encoder.error()));
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return unexpected(not_started(AVERROR(ENOMEM)));
    }
    return VideoEncoder(std::make_unique<Session>(
        Session{std::move(encoder).value(), fps, bitrate, std::move(packet), {}, false}));
}

wire::VideoCodec VideoEncoder::codec() const {
    return session_->encoder.codec;
}
std::string_view VideoEncoder::encoder_name() const {
    return session_->encoder.name;
}
std::uint32_t VideoEncoder::fps() const {
    return session_->fps;
}
std::uint32_t VideoEncoder::bitrate() const {
    return session_->bitrate;
}

Result<void> VideoEncoder::set_bitrate(std::uint32_t bitrate) {
    bitrate = std::clamp(bitrate, MIN_BITRATE, MAX_BITRATE);
    Session& s = *session_;
    if (bitrate == s.bitrate) {
        return {};
    }
    if (!s.encoder.surfaces) {
        // libavcodec's libx264 wrapper compares these with x264's rate
        // settings before each picture and reconfigures the running encoder
        // when they differ.
        libavcodec::apply_rate(*s.encoder.context, bitrate);
        s.bitrate = bitrate;
        return {};
    }
    auto encoder = libavcodec::open_video_encoder(s.fps, bitrate);
    if (!encoder) {
        return unexpected(not_started(encoder.error()));
    }
    s.encoder = std::move(encoder).value();
    s.bitrate = bitrate;
    s.key_wanted = true;
    return {};
}

Result<void> VideoEncoder::encode(PicturePool& pool, std::size_t slot, std::uint64_t pts_us,
                                  bool force_key, OnEncoded on_encoded) {
    if (slot >= PicturePool::SLOT_COUNT) {
        return unexpected(took_none(AVERROR(EINVAL)));
    }
    Session& s = *session_;
    auto frame = [&]() {
        SlotReturn slot_return(pool, slot);
        return s.input_frame(*pool.slots().frames[slot]);
    }();
    if (!frame) {
        return unexpected(took_none(frame.error()));
    }
    AVFrame* input = frame->get();
    input->pts = static_cast<std::int64_t>(pts_us);
    input->pict_type = force_key || s.key_wanted ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int status = avcodec_send_frame(s.encoder.context.get(), input);
    // The encoder keeps its own reference to what it still needs.
    frame->reset();
    if (status < 0) {
        return unexpected(took_none(status));
    }
    s.key_wanted = false;
    return s.drain(on_encoded);
}

} // namespace obs_camera_plugin::encode
