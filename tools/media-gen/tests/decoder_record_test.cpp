/*
 * Checks the NAL helpers and the decoder records on two levels. Small hand-written byte arrays pin
 * down how units are split, length-prefixed, unescaped and refused. The parameterised test then
 * runs the whole chain once per codec: a synthetic picture goes through VideoEncoder, and its
 * record and its access unit go to a libavcodec decoder. The record is the only place where that
 * decoder can find the parameter sets, so a wrong record shows up as a failed open or a missing
 * picture.
 */
#include "decode.hpp"
#include "media_gen/decoder_record.hpp"
#include "media_gen/test_pattern.hpp"
#include "media_gen/video_encoder.hpp"

#include <gtest/gtest.h>

namespace media_gen {
namespace {

using testing::TestDecoder;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(ByteView view) {
    return Bytes(view.begin(), view.end());
}

TEST(AnnexB, SplitsAtThreeAndFourByteStartCodesAndDropsPadding) {
    // The four zeros after 0x68, 3 are one byte of padding and a four-byte start code, or two of
    // padding and a three-byte code; either reading must give the unit {0x68, 3}. The single zero
    // at the very end is padding too.
    const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4, 0};
    auto units = annex_b_units(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(bytes_of(units[0]), (Bytes{0x67, 1, 2}));
    EXPECT_EQ(bytes_of(units[1]), (Bytes{0x68, 3}));
    EXPECT_EQ(bytes_of(units[2]), (Bytes{0x65, 4}));

    Bytes prefixed = length_prefixed(units);
    EXPECT_EQ(prefixed, (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 2, 0x65, 4}));
    std::vector<ByteView> back;
    ASSERT_TRUE(split_length_prefixed(prefixed, back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(bytes_of(back[2]), (Bytes{0x65, 4}));
    // The last length still says 2 but only one byte follows it, so the split has to refuse the
    // buffer.
    prefixed.pop_back();
    EXPECT_FALSE(split_length_prefixed(prefixed, back));
}

TEST(AnnexB, UnescapeRemovesEmulationPreventionBytesOnly) {
    struct Case {
        Bytes escaped;
        Bytes plain;
    };
    // A 3 goes only when two zeros stand directly before it. The second case loses both of its 3s,
    // the last one even though nothing follows it; the third keeps its 3s because each has a
    // single zero before it.
    const Case cases[] = {
        {{0x42, 0, 0, 3, 1}, {0x42, 0, 0, 1}},
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
        {{0, 3, 0, 3}, {0, 3, 0, 3}},
        {{0, 0, 0, 3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unescape_rbsp(c.escaped), c.plain);
    }
}

TEST(DecoderRecord, ParameterSetsMissingAreAnError) {
    // 0x67 is type 7 (SPS) read as H.264, so only the PPS is missing. Read as HEVC the same byte
    // gives type 51, outside 32 to 34, so all three arrays stay empty.
    const Bytes only_sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
    EXPECT_FALSE(avcc_record(only_sps));
    EXPECT_FALSE(hvcc_record(only_sps));
}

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
        // The fixed part of an hvcC record is 23 bytes, indexes 0 to 22, so this guards the reads
        // below and also demands that arrays follow.
        ASSERT_GT(record.size(), 23u);
        EXPECT_EQ(record[21] & 3, 3); // 4-byte lengths
        EXPECT_EQ(record[22], 3);     // VPS, SPS and PPS arrays
    }

    auto pictures = encoder->encode(test_picture(320, 180, 0, 42));
    ASSERT_TRUE(pictures) << pictures.error();
    // An encoder may hold a picture back until it is flushed, so the output of both calls is
    // joined before counting.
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
    // The decoder may likewise give its picture at once or only on flush; the sum accepts both,
    // and the next line takes it from whichever list has it.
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
