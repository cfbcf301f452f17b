// The compressed bytes of one packet on their way into a libavcodec decoder.
#pragma once

#include "decode/libavcodec/handles.hpp"

#include <cstdint>
#include <span>

namespace obs_camera_plugin::decode::libavcodec {

// libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past a packet's
// end and wants them zero, which a view into a received message cannot
// promise. So each packet is copied once into a padded buffer that is reused
// from packet to packet: the one copy of compressed bytes. The buffer is
// reference-counted and handed over as the packet's own, so libavcodec takes
// a reference instead of copying it again; it is replaced rather than
// overwritten while a decoder still holds a reference to it.
class PacketInput {
  public:
    // Copies `bytes` into the packet. Returns 0 or a negative AVERROR.
    int wrap(std::span<const std::uint8_t> bytes);

    // Sends the wrapped packet and lets go of it. Returns
    // avcodec_send_packet's status.
    int send_to(AVCodecContext* context);

  private:
    PacketPtr packet_;
    BufferPtr buffer_;
};

} // namespace obs_camera_plugin::decode::libavcodec
