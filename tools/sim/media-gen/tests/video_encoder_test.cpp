// What the video encoder's settings reach: the range the stream declares, and
// the parameter sets it hands out on their own.
#include "camera_protocol/nal.hpp"
#include "decode.hpp"
#include "media_gen/video_encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace media_gen {
namespace {

using camera_protocol::nal::ByteView;
using camera_protocol::nal::h264_unit_type;
using camera_protocol::nal::hevc_unit_type;
using camera_protocol::nal::split_length_prefixed;

using testing::TestDecoder;

// Runs each test once per codec; the helpers keep the encoder's codec and the decoder's id in
// step, both derived from the test parameter.
class VideoEncoderCodec : public ::testing::TestWithParam<VideoCodec> {
  protected:
    bool h264() const { return GetParam() == VideoCodec::h264; }
    AVCodecID decoder_id() const { return h264() ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC; }
    VideoSettings settings(bool full_range) const {
        VideoSettings settings;
        settings.codec = GetParam();
        settings.width = 64;
        settings.height = 48;
        settings.full_range = full_range;
        return settings;
    }
};

// A flat picture above video range's white decodes to the same samples, and
// the decoder learns the range from the stream alone.
TEST_P(VideoEncoderCodec, TheRangeReachesTheDecodedPicture) {
    // Chosen so that an unwanted range conversion shows. Squeezing 250 from full to video range
    // gives about 231, and stretching it the other way clips at 255; both miss the tolerance of 3
    // below.
    constexpr std::uint8_t LUMA = 250;
    for (bool full_range : {false, true}) {
        SCOPED_TRACE(full_range ? "full range" : "video range");
        auto encoder = VideoEncoder::open(settings(full_range));
        ASSERT_TRUE(encoder) << encoder.error();
        Picture picture = Picture::black(64, 48);
        std::ranges::fill(picture.y, LUMA);
        auto pictures = encoder->encode(picture);
        ASSERT_TRUE(pictures) << pictures.error();
        // The encoder may hold the picture back until it is flushed, so the output of both calls
        // is joined before counting. One picture in must give one out, whichever call returns it.
        auto rest = encoder->flush();
        ASSERT_TRUE(rest) << rest.error();
        pictures->insert(pictures->end(), rest->begin(), rest->end());
        ASSERT_EQ(pictures->size(), 1u);

        // The decoder gets only the encoder's record and the coded data, never the settings, so
        // the range checked below can only come from those.
        auto decoder = TestDecoder::open(decoder_id(), encoder->record());
        ASSERT_TRUE(decoder) << decoder.error();
        auto frames = decoder->decode(pictures->front().data);
        ASSERT_TRUE(frames) << frames.error();
        // The decoder may delay its output too, so it is flushed and the frames are moved into one
        // list.
        auto flushed = decoder->flush();
        ASSERT_TRUE(flushed) << flushed.error();
        frames->insert(frames->end(), std::make_move_iterator(flushed->begin()),
                       std::make_move_iterator(flushed->end()));
        ASSERT_EQ(frames->size(), 1u);
        const AVFrame& frame = *frames->front();
        // FFmpeg calls full range JPEG and video range MPEG.
        EXPECT_EQ(frame.color_range, full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
        // Averages the middle row over the visible width only, since linesize may include padding.
        // The mean evens out small coding errors in single samples.
        const std::uint8_t* row = frame.data[0] + frame.linesize[0] * (frame.height / 2);
        EXPECT_NEAR(std::accumulate(row, row + frame.width, 0.0) / frame.width, LUMA, 3.0);
    }
}

TEST_P(VideoEncoderCodec, ParameterSetsAreOneUnitOfTheRecordsSets) {
    auto encoder = VideoEncoder::open(settings(false));
    ASSERT_TRUE(encoder) << encoder.error();
    std::vector<ByteView> units;
    ASSERT_TRUE(split_length_prefixed(encoder->parameter_sets(), units));
    std::vector<int> types;
    for (ByteView unit : units) {
        types.push_back(h264() ? h264_unit_type(unit) : hevc_unit_type(unit));
    }
    // The unit types in stream order: SPS and PPS for H.264; VPS, SPS and PPS for HEVC. Comparing
    // whole lists also catches a repeated or extra unit.
    const std::vector<int> expected =
        h264() ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
    EXPECT_EQ(types, expected);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderCodec,
                         ::testing::Values(VideoCodec::h264, VideoCodec::hevc),
                         [](const auto& info) {
                             return info.param == VideoCodec::h264 ? "H264" : "Hevc";
                         });

} // namespace
} // namespace media_gen
