// The records the video encoder makes, checked by libavcodec's decoders.
// The record builders themselves are tested with the protocol library.
#include "camera_protocol/nal.hpp"
#include "decode.hpp"
#include "media_gen/test_pattern.hpp"
#include "media_gen/video_encoder.hpp"

#include <gtest/gtest.h>

namespace media_gen {
namespace {

using camera_protocol::nal::ByteView;
using camera_protocol::nal::h264_unit_type;
using camera_protocol::nal::hevc_unit_type;
using camera_protocol::nal::split_length_prefixed;
using testing::TestDecoder;

using Bytes = std::vector<std::uint8_t>;

class RecordOpensDecoder : public ::testing::TestWithParam<VideoCodec> {};

// The record alone configures libavcodec's decoder, which then decodes the
// first length-prefixed access unit.
TEST_P(RecordOpensDecoder, AndTheFirstAccessUnitDecodes) {
    VideoSettings settings;
    settings.codec = GetParam();
    settings.width = 320;
    settings.height = 180;
    auto encoder = VideoEncoder::open(settings);
    ASSERT_TRUE(encoder) << encoder.error();
    const Bytes& record = encoder->record();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0], 1); // configurationVersion
    if (GetParam() == VideoCodec::h264) {
        EXPECT_EQ(record[4] & 3, 3);    // 4-byte lengths
        EXPECT_EQ(record[5] & 0x1F, 1); // one SPS
    } else {
        ASSERT_GT(record.size(), 23u);
        EXPECT_EQ(record[21] & 3, 3); // 4-byte lengths
        EXPECT_EQ(record[22], 3);     // VPS, SPS and PPS arrays
    }

    auto pictures = encoder->encode(test_picture(320, 180, 0, 42));
    ASSERT_TRUE(pictures) << pictures.error();
    auto rest = encoder->flush();
    ASSERT_TRUE(rest) << rest.error();
    pictures->insert(pictures->end(), std::make_move_iterator(rest->begin()),
                     std::make_move_iterator(rest->end()));
    ASSERT_EQ(pictures->size(), 1u);
    const EncodedPicture& first = pictures->front();
    EXPECT_TRUE(first.key_frame);
    std::vector<ByteView> units;
    ASSERT_TRUE(split_length_prefixed(first.data, units));
    for (ByteView unit : units) {
        auto type = GetParam() == VideoCodec::h264 ? h264_unit_type(unit) : hevc_unit_type(unit);
        // No parameter sets in the stream: they live in the record only.
        if (GetParam() == VideoCodec::h264) {
            EXPECT_NE(type, 7);
            EXPECT_NE(type, 8);
        } else {
            EXPECT_TRUE(type < 32 || type > 34) << int(type);
        }
    }

    auto decoder = TestDecoder::open(
        GetParam() == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, record);
    ASSERT_TRUE(decoder) << decoder.error();
    auto frames = decoder->decode(first.data);
    ASSERT_TRUE(frames) << frames.error();
    auto flushed = decoder->flush();
    ASSERT_TRUE(flushed) << flushed.error();
    ASSERT_EQ(frames->size() + flushed->size(), 1u);
    const AVFrame& frame = frames->empty() ? *flushed->front() : *frames->front();
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 180);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordOpensDecoder,
                         ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) {
                             return info.param == VideoCodec::h264 ? "H264" : "Hevc";
                         });

} // namespace
} // namespace media_gen
