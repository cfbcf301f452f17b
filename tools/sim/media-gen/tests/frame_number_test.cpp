/*
 * Checks that a 16-bit number burned into a picture can be read back from RGBA pixels. The plain
 * tests go straight from drawing to reading, also after scaling down, and make sure that bands
 * without a number and buffers of the wrong size give nothing. The codec tests put the same
 * numbers through an encoder and a decoder at low bit rates before reading them, comparing by
 * position.
 */
#include "decode.hpp"
#include "media_gen/frame_number.hpp"
#include "media_gen/test_pattern.hpp"
#include "media_gen/video_encoder.hpp"
#include "rgba.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace media_gen {
namespace {

using testing::Rgba;
using testing::scale_down;
using testing::TestDecoder;
using testing::to_rgba;

// Covers all bits clear, all bits set, a single bit at either end and mixed patterns. 0x5A5A and
// 0xA5A5 are complements, so between them each bit is seen both set and clear.
constexpr std::array<std::uint16_t, 8> NUMBERS = {0,      1,      0x8000, 0xFFFF,
                                                  0x5A5A, 0xA5A5, 12345,  0x0F0F};

std::optional<std::uint16_t> read(const Rgba& picture) {
    return read_frame_number(picture.pixels, picture.width, picture.height);
}

TEST(FrameNumber, ReadsBackFromTheRawPictureAtEverySize) {
    for (std::uint16_t number : NUMBERS) {
        // The number also serves as the index, so the pattern below the band differs from case to
        // case.
        Rgba full = to_rgba(test_picture(640, 360, number, number));
        EXPECT_EQ(read(full), number);
        // Both smaller pictures are scaled from the full one, by 2 and by 4, so errors do not add
        // up from one to the next.
        EXPECT_EQ(read(scale_down(full, 320, 180)), number);
        EXPECT_EQ(read(scale_down(full, 160, 90)), number);
    }
}

TEST(FrameNumber, AGreyOrPatternedBandIsNoNumber) {
    Picture grey = Picture::black(640, 360);
    // One flat level has no contrast between light and dark from which bits could be told.
    std::fill(grey.y.begin(), grey.y.end(), 128);
    EXPECT_EQ(read(to_rgba(grey)), std::nullopt);

    Picture pattern = Picture::black(640, 360);
    draw_moving_pattern(pattern, 7);
    // The pattern itself, shifted up into the band's place.
    pattern.y.erase(pattern.y.begin(), pattern.y.begin() + 640 * 100);
    // Dropping 100 rows of 640 samples left the plane short; grey fills the bottom so that it has
    // its full size again.
    pattern.y.resize(640 * 360, 128);
    EXPECT_EQ(read(to_rgba(pattern)), std::nullopt);
}

TEST(FrameNumber, ABufferSmallerThanItsSizeIsNoNumber) {
    Rgba picture = to_rgba(test_picture(320, 180, 0, 5));
    // A single missing byte must be enough for a refusal.
    std::span<const std::uint8_t> short_buffer(picture.pixels.data(), picture.pixels.size() - 1);
    EXPECT_EQ(read_frame_number(short_buffer, 320, 180), std::nullopt);
    // The last argument is the row stride in bytes. A row of 320 RGBA pixels takes 1280, so 1280
    // is accepted and 100 is too short to hold a row.
    EXPECT_EQ(read_frame_number(picture.pixels, 320, 180, 320 * 4), 5);
    EXPECT_EQ(read_frame_number(picture.pixels, 320, 180, 100), std::nullopt);
}

// One codec, picture size and bit rate to run the round trip with.
struct CodecCase {
    VideoCodec codec;
    std::uint16_t width;
    std::uint16_t height;
    std::uint32_t bit_rate;
};

class FrameNumberThroughCodec : public ::testing::TestWithParam<CodecCase> {};

// Encoded at a low rate, decoded, converted to RGBA and scaled down to 320x180,
// every picture still reads as the number burned into it.
TEST_P(FrameNumberThroughCodec, SurvivesEncodingDecodingAndScaling) {
    const CodecCase& param = GetParam();
    VideoSettings settings;
    settings.codec = param.codec;
    settings.width = param.width;
    settings.height = param.height;
    settings.bit_rate = param.bit_rate;
    settings.keyint = 30;
    auto encoder = VideoEncoder::open(settings);
    ASSERT_TRUE(encoder) << encoder.error();
    // The decoder is set up from the encoder's record, as the stream carries no parameter sets of
    // its own.
    auto decoder = TestDecoder::open(
        param.codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, encoder->record());
    ASSERT_TRUE(decoder) << decoder.error();

    std::vector<FramePtr> decoded;
    // Decodes each encoded picture and keeps the frames in order. A failed ASSERT leaves only this
    // lambda, not the test, so the count check further down also catches pictures lost here.
    auto take = [&](Result<std::vector<EncodedPicture>> pictures) {
        ASSERT_TRUE(pictures) << pictures.error();
        for (const EncodedPicture& picture : *pictures) {
            auto frames = decoder->decode(picture.data);
            ASSERT_TRUE(frames) << frames.error();
            for (auto& frame : *frames) {
                decoded.push_back(std::move(frame));
            }
        }
    };
    // The eight pictures fit within one interval of 30, so the key-frame rhythm alone brings no
    // second key frame.
    for (std::size_t i = 0; i < NUMBERS.size(); ++i) {
        take(encoder->encode(test_picture(param.width, param.height, i, NUMBERS[i])));
    }
    // The encoder is emptied before the decoder, because its last pictures still have to be
    // decoded.
    take(encoder->flush());
    auto rest = decoder->flush();
    ASSERT_TRUE(rest) << rest.error();
    for (auto& frame : *rest) {
        decoded.push_back(std::move(frame));
    }

    // Without this check a lost picture would shift the later ones, and the loop would index past
    // the end.
    ASSERT_EQ(decoded.size(), NUMBERS.size());
    for (std::size_t i = 0; i < NUMBERS.size(); ++i) {
        ASSERT_EQ(decoded[i]->format, AV_PIX_FMT_YUV420P);
        // The scaling factor is 2, 4 or 6, depending on the case.
        Rgba shown = scale_down(to_rgba(*decoded[i]), 320, 180);
        EXPECT_EQ(read(shown), NUMBERS[i]) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameNumberThroughCodec,
                         ::testing::Values(CodecCase{VideoCodec::h264, 640, 360, 300'000},
                                           CodecCase{VideoCodec::hevc, 640, 360, 300'000},
                                           CodecCase{VideoCodec::h264, 1280, 720, 1'000'000},
                                           CodecCase{VideoCodec::hevc, 1920, 1080, 2'000'000}),
                         [](const auto& info) {
                             // Gives names such as H264_640x360; test names must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.codec == VideoCodec::h264 ? "H264"
                                                                                     : "Hevc") +
                                    "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

} // namespace
} // namespace media_gen
