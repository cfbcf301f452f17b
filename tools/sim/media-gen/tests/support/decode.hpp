// A libavcodec decoder for checking what the encoders made.
#pragma once

#include "camera_protocol/nal.hpp"
#include "media_gen/ffmpeg.hpp"
#include "media_gen/result.hpp"

#include <vector>

namespace media_gen::testing {

using camera_protocol::nal::ByteView;

class TestDecoder {
  public:
    // `extradata` is handed to the decoder as its configuration: an avcC or
    // hvcC record, or an AudioSpecificConfig.
    static Result<TestDecoder> open(AVCodecID codec, ByteView extradata);

    // Decodes one unit; returns the pictures or sound blocks that came out.
    Result<std::vector<FramePtr>> decode(ByteView unit);
    // Returns what the decoder still holds.
    Result<std::vector<FramePtr>> flush();

  private:
    Result<std::vector<FramePtr>> send(const AVPacket* packet);

    CodecContextPtr context_;
    PacketPtr packet_;
};

} // namespace media_gen::testing
