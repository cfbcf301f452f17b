// Video and sound decoding on libavcodec, fed with streams encoded at test
// time the way a camera sends them (the leak suppression for libx265, which
// the encoding uses, comes with media_gen_x265_leak).
#include "decode/decoder.hpp"
#include "decode/libavcodec/audio_specific_config.hpp"
#include "decode/libavcodec/image.hpp"
#include "media_fixture.hpp"
#include "wrapped_reason.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::decode {
namespace {

using test_media::Bytes;
using test_media::encode_tone;
using test_media::encode_video;
using test_media::EncodedVideo;
using wire::VideoCodec;

// The encoders report statistics at info level on every close; errors from
// the decoders under test still show.
class QuietLibraries : public ::testing::Environment {
    // The log level is global to libavutil, and an environment's SetUp runs before the first test,
    // so this one call covers the whole test program.
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// to have the registration run during static initialisation, before the tests start.
[[maybe_unused]] ::testing::Environment* const QUIET =
    ::testing::AddGlobalTestEnvironment(new QuietLibraries);

// One flat picture is encoded per value. Neighbours are 40 apart, so the tolerance of 3 used below
// cannot mistake one picture for the next.
const std::vector<int> LUMAS{60, 100, 140, 180, 220};

// Any value other than h264 reads as HEVC, an unknown codec included.
const char* name(VideoCodec codec) {
    return codec == VideoCodec::h264 ? "H.264" : "HEVC";
}

// Sizes are narrowed to 16 bits, so 65535 is the largest that arrives unchanged; 65536 would
// become 0. The record is taken by value and moved in, which leaves the caller's copy usable for
// further decoders.
wire::StreamConfig config_for(VideoCodec codec, int width, int height, Bytes record) {
    return {.codec = codec,
            .width = static_cast<std::uint16_t>(width),
            .height = static_cast<std::uint16_t>(height),
            .fps = 30,
            .record = std::move(record),
            .sound = std::nullopt};
}

wire::AacSound aac(std::uint32_t sample_rate, std::size_t channels, Bytes config = {}) {
    return {.sample_rate = sample_rate,
            .channels = static_cast<std::uint8_t>(channels),
            .config = std::move(config)};
}

// The mean of one plane's visible samples.
double plane_mean(const Planes& planes, std::size_t plane) {
    // Chroma planes have half the size, rounded up: a 160x90 picture has chroma planes of 80x45.
    // This holds for separate U and V planes, so planes 1 and 2 may be asked for with i420 alone.
    const std::size_t width = plane == 0 ? planes.width : (planes.width + 1) / 2;
    const std::size_t height = plane == 0 ? planes.height : (planes.height + 1) / 2;
    double sum = 0;
    for (std::size_t row = 0; row < height; ++row) {
        // Rows start a stride apart, and the stride may be wider than the picture; stepping by it
        // and reading just width samples keeps the padding out of the mean.
        const std::uint8_t* line = planes.data[plane] + row * planes.strides[plane];
        // The running sum is a double, so accumulate adds in floating point and does not wrap at
        // the sample type's 255.
        sum = std::accumulate(line, line + width, sum);
    }
    return sum / static_cast<double>(width * height);
}

// Gives nothing when with_planes does not call back, that is, when the picture's format is not
// handed out; callers can tell this from a dark picture.
std::optional<double> luma_of(const Image& image) {
    std::optional<double> luma;
    image.with_planes([&](const Planes& planes) { luma = plane_mean(planes, 0); });
    return luma;
}

// ---- Video ------------------------------------------------------------------

TEST(VideoDecode, EveryAccessUnitYieldsItsOwnPictureAtOnce) {
    struct Case {
        VideoCodec codec;
        int width;
        int height;
        bool full_range;
    };
    // 64x48 is a whole number of 16x16 blocks. 90 rows are not, so the coded picture is taller
    // than the visible one and the decoder has to crop it to the size checked below.
    const Case cases[] = {
        {VideoCodec::h264, 64, 48, false},  {VideoCodec::h264, 160, 90, false},
        {VideoCodec::h264, 160, 90, true},  {VideoCodec::hevc, 64, 48, false},
        {VideoCodec::hevc, 160, 90, false}, {VideoCodec::hevc, 160, 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << name(c.codec) << " " << c.width << "x" << c.height
                                        << (c.full_range ? " full range" : ""));
        auto video = encode_video(c.codec, c.width, c.height, LUMAS, c.full_range);
        ASSERT_TRUE(video) << video.error();
        // The unit's index is used to look up its luma below, so there must be exactly one unit
        // per picture.
        ASSERT_EQ(video->units.size(), LUMAS.size());
        auto decoder = Decoder::create(config_for(c.codec, c.width, c.height, video->record));
        ASSERT_TRUE(decoder) << decoder.error();

        for (std::size_t n = 0; n < video->units.size(); ++n) {
            SCOPED_TRACE(::testing::Message() << "access unit " << n);
            // The result has two layers: an error, or a success that may hold no picture. Both are
            // checked before the picture is taken out.
            auto image = decoder->decode(video->units[n]);
            ASSERT_TRUE(image) << image.error();
            ASSERT_TRUE(image->has_value()) << "the picture was held back";
            const bool called = (*image)->with_planes([&](const Planes& planes) {
                EXPECT_EQ(planes.format, PixelFormat::i420);
                EXPECT_EQ(planes.width, static_cast<std::uint32_t>(c.width));
                EXPECT_EQ(planes.height, static_cast<std::uint32_t>(c.height));
                EXPECT_EQ(planes.full_range, c.full_range);
                EXPECT_GE(planes.strides[0], planes.width);
                // Each flat picture decodes near its own luma, so none is late.
                EXPECT_NEAR(plane_mean(planes, 0), LUMAS[n], 3.0);
                // Neutral chroma is 128 in both planes, as the pictures are plain grey.
                EXPECT_NEAR(plane_mean(planes, 1), 128, 3.0);
                EXPECT_NEAR(plane_mean(planes, 2), 128, 3.0);
            });
            // The expectations above sit in a callback; if it were not called they would pass
            // unseen, so the return value is checked as well.
            EXPECT_TRUE(called);
        }
    }
}

TEST(VideoDecode, ImagesOutliveTheDecoderAndMoveBetweenThreads) {
    auto video = encode_video(VideoCodec::hevc, 64, 48, LUMAS);
    ASSERT_TRUE(video) << video.error();
    // Declared outside the block below, so that the pictures are still held when the decoder is
    // destroyed at its end.
    std::vector<Image> images;
    {
        auto decoder = Decoder::create(config_for(VideoCodec::hevc, 64, 48, video->record));
        ASSERT_TRUE(decoder) << decoder.error();
        for (const Bytes& unit : video->units) {
            auto image = decoder->decode(unit);
            ASSERT_TRUE(image && image->has_value());
            // The two stars go through the result and the optional to the Image, which is moved
            // out so that the vector becomes its owner.
            images.push_back(std::move(**image));
        }
    }
    // Later decoding did not reuse the memory of pictures still held, and
    // the pictures stay readable on another thread after the decoder is gone.
    std::vector<std::optional<double>> lumas;
    // The pictures move into the thread's callable, while lumas is shared by reference and must
    // outlive the thread.
    std::thread reader([&lumas, moved = std::move(images)] {
        for (const Image& image : moved) {
            lumas.push_back(luma_of(image));
        }
    });
    // The join orders the reader's writes before the checks below, so lumas needs no lock.
    reader.join();
    ASSERT_EQ(lumas.size(), LUMAS.size());
    for (std::size_t n = 0; n < lumas.size(); ++n) {
        ASSERT_TRUE(lumas[n].has_value());
        EXPECT_NEAR(*lumas[n], LUMAS[n], 3.0);
    }
}

// What each decoder makes of units that hold no picture it can show, in a
// fresh decoder: nothing, or an error; a key frame decodes afterwards. (A
// predicted picture first is libavcodec's own affair: the key-frame gate never
// hands a fresh decoder one. Some HEVC decoders then drop the key frame too.)
TEST(VideoDecode, UnitsWithoutAShowablePicture) {
    // A case expects either an error or a success. With error set, picture is not looked at; with
    // error empty, picture says whether one must come out.
    struct Case {
        VideoCodec codec;
        const char* what;
        bool headers; // else the first predicted picture, before any key frame
        std::optional<std::string> error;
        std::optional<bool> picture; // none: libavcodec's choice, either is right
        bool key_frame_after = true; // else libavcodec's choice too
    };
    const Case cases[] = {
        {VideoCodec::h264, "parameter sets alone", true, "decoding failed", false},
        {VideoCodec::hevc, "parameter sets alone", true, std::nullopt, false},
        {VideoCodec::h264, "predicted picture first", false, std::nullopt, false},
        // Older HEVC decoders conceal the missing reference and show
        // something, newer ones show nothing.
        {VideoCodec::hevc, "predicted picture first", false, std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << name(c.codec) << ", " << c.what);
        auto video = encode_video(c.codec, 64, 48, {90, 130});
        ASSERT_TRUE(video) << video.error();
        auto decoder = Decoder::create(config_for(c.codec, 64, 48, video->record));
        ASSERT_TRUE(decoder) << decoder.error();

        // The unit at index 1 is the second picture, predicted from the first, which this decoder
        // has not seen.
        auto result =
            decoder->decode(c.headers ? test_media::headers_unit(*video) : video->units[1]);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(testing::wraps_a_reason(result.error(), *c.error));
        } else {
            ASSERT_TRUE(result) << result.error();
            if (c.picture) {
                EXPECT_EQ(result->has_value(), *c.picture);
            }
        }

        // The key frame goes to the same decoder that was just given the odd unit, so this checks
        // that the unit left no lasting damage.
        auto image = decoder->decode(video->units[0]);
        // Where the outcome is left to libavcodec, a missing picture passes, but a picture that
        // does come must still be the right one, near luma 90.
        if (c.key_frame_after || (image && image->has_value())) {
            ASSERT_TRUE(image && image->has_value());
            // The fallback of -1 lies outside the tolerance, so a picture whose planes are not
            // handed out fails here.
            EXPECT_NEAR(luma_of(**image).value_or(-1), 90, 3.0);
        }
    }
}

TEST(VideoDecode, BadAccessUnitsFailAndTheDecoderRecovers) {
    struct Case {
        const char* what;
        Bytes unit;
        std::string error;
    };
    // In the second case the four length bytes announce 9 bytes and 3 follow. In the third the
    // length reads as 4294967295 with 60 bytes left, which would overflow a careless 32-bit sum of
    // offset and length.
    const Case cases[] = {
        {"empty", {}, "decoding failed"},
        {"length beyond the end", {0, 0, 0, 9, 0x65, 1, 2}, "decoding failed"},
        {"lengths all ones", Bytes(64, 0xFF), "decoding failed"},
    };
    for (VideoCodec codec : {VideoCodec::h264, VideoCodec::hevc}) {
        auto video = encode_video(codec, 64, 48, {70, 150});
        ASSERT_TRUE(video) << video.error();
        // One decoder serves all the cases of a codec, so the later bad units reach it in
        // mid-stream, after good pictures, and not just when it is fresh.
        auto decoder = Decoder::create(config_for(codec, 64, 48, video->record));
        ASSERT_TRUE(decoder) << decoder.error();
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << name(codec) << ", " << c.what);
            auto result = decoder->decode(c.unit);
            ASSERT_FALSE(result);
            EXPECT_TRUE(testing::wraps_a_reason(result.error(), c.error));

            // The next key frame decodes as if nothing had happened.
            for (std::size_t n = 0; n < video->units.size(); ++n) {
                auto image = decoder->decode(video->units[n]);
                ASSERT_TRUE(image && image->has_value());
                // The second picture is predicted from the first, so luma 150 also shows that the
                // key frame was kept as a sound reference after the failure.
                EXPECT_NEAR(luma_of(**image).value_or(-1), n == 0 ? 70 : 150, 3.0);
            }
        }
    }
}

TEST(VideoDecode, RecordsThatDescribeNoStreamAreRefused) {
    // Both codecs are encoded because the cases cross them: the H.264 record goes with the unknown
    // codec and with the HEVC decoder at the end, and the HEVC unit is fed to decoders made from a
    // wrong record.
    auto h264 = encode_video(VideoCodec::h264, 64, 48, {90});
    auto hevc = encode_video(VideoCodec::hevc, 64, 48, {90});
    ASSERT_TRUE(h264) << h264.error();
    ASSERT_TRUE(hevc) << hevc.error();
    struct Case {
        const char* what;
        VideoCodec codec;
        Bytes record;
        std::string error;
        // libavcodec's own judgement: newer releases only warn about a record
        // they cannot read. Taken, it must show nothing of the stream.
        bool may_be_taken;
    };
    // The empty records fail with a different text from the garbage one. The unknown codec comes
    // with a well-formed record, so the codec value alone is the reason for its refusal.
    const Case cases[] = {
        {"empty avcC", VideoCodec::h264, {}, "the stream config was refused", false},
        {"empty hvcC", VideoCodec::hevc, {}, "the stream config was refused", false},
        {"garbage hvcC", VideoCodec::hevc, Bytes(40, 0xA5), "no decoder for this stream", true},
        {"unknown codec", VideoCodec{7}, h264->record, "no decoder for this stream", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = Decoder::create(config_for(c.codec, 64, 48, c.record));
        // A garbage record that is refused after all does not enter this branch and has to give
        // the expected error below; one that is taken must decode a real unit to an error or to
        // nothing.
        if (decoder && c.may_be_taken) {
            auto result = decoder->decode(hevc->units[0]);
            if (result) {
                EXPECT_FALSE(result->has_value());
            } else {
                EXPECT_TRUE(testing::wraps_a_reason(result.error(), "decoding failed"));
            }
            continue;
        }
        ASSERT_FALSE(decoder);
        EXPECT_TRUE(testing::wraps_a_reason(decoder.error(), c.error));
    }

    // A well-formed record of the other codec passes creation; the stream's
    // units then show nothing (older libavcodec fails them, newer ones only
    // warn).
    auto mismatched = Decoder::create(config_for(VideoCodec::hevc, 64, 48, h264->record));
    ASSERT_TRUE(mismatched) << mismatched.error();
    // The unit is a genuine HEVC key frame, so a picture here would mean the decoder had ignored
    // the record it was given.
    auto result = mismatched->decode(hevc->units[0]);
    if (result) {
        EXPECT_FALSE(result->has_value());
    } else {
        EXPECT_TRUE(testing::wraps_a_reason(result.error(), "decoding failed"));
    }
}

// A stream's pictures are bounded by what it announced: a size beyond 4096 on
// a side is refused at once, and a picture of another size than announced is
// refused as it decodes (the stream may not grow behind its configuration).
TEST(VideoDecode, PicturesAreBoundedByTheirAnnouncedSize) {
    auto h264 = encode_video(VideoCodec::h264, 64, 48, {90});
    ASSERT_TRUE(h264) << h264.error();
    // 4097 is one past the limit, 65535 the largest value the config's field holds, and 0 the
    // lower edge. The record stays that of a valid 64x48 stream, so the announced size alone
    // causes the refusal, before a unit is decoded.
    const std::pair<std::pair<int, int>, std::string> refused[] = {
        {{4097, 48}, "a picture of 4097x48 is not played (at most 4096x4096)"},
        {{64, 65535}, "a picture of 64x65535 is not played (at most 4096x4096)"},
        {{0, 48}, "a picture of 0x48 is not played (at most 4096x4096)"},
    };
    for (const auto& [size, error] : refused) {
        auto decoder =
            Decoder::create(config_for(VideoCodec::h264, size.first, size.second, h264->record));
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error(), error);
    }

    // Creation succeeds because 32x24 is within the limit; the mismatch comes to light when the
    // first unit gives a 64x48 picture.
    auto announced_smaller = Decoder::create(config_for(VideoCodec::h264, 32, 24, h264->record));
    ASSERT_TRUE(announced_smaller) << announced_smaller.error();
    auto result = announced_smaller->decode(h264->units[0]);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the picture is 64x48, not the 32x24 its stream announced");

    // The counterpart: the same record and unit pass once the announced size is right, so the
    // failure above came from the size.
    auto announced = Decoder::create(config_for(VideoCodec::h264, 64, 48, h264->record));
    ASSERT_TRUE(announced) << announced.error();
    auto picture = announced->decode(h264->units[0]);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_TRUE(picture->has_value());
}

// ---- Image planes -----------------------------------------------------------

TEST(ImagePlanes, OnlyEightBitFourTwoZeroIsHandedOut) {
    struct Case {
        const char* what;
        AVPixelFormat format;
        AVColorRange range;
        bool bottom_up;
        bool handed_out;
        PixelFormat layout;
        bool full_range;
    };
    // With the range unspecified, the format decides: I420 counts as limited, J420 as full range,
    // as that format implies it. In the refused cases layout and full_range are placeholders,
    // since the callback that compares them must not run.
    const Case cases[] = {
        {"NV12", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, false, true, PixelFormat::nv12, false},
        {"NV12 full", AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, false, true, PixelFormat::nv12, true},
        {"I420", AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, false, true, PixelFormat::i420,
         false},
        {"I420 full", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, false, true, PixelFormat::i420, true},
        {"J420", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, false, true, PixelFormat::i420,
         true},
        {"10-bit 4:2:0", AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, false, false, {}, false},
        {"10-bit NV12", AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, false, false, {}, false},
        {"4:2:2", AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, false, false, {}, false},
        {"RGB", AV_PIX_FMT_RGB24, AVCOL_RANGE_JPEG, false, false, {}, false},
        {"bottom-up I420", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, true, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        libavcodec::FramePtr frame(av_frame_alloc());
        ASSERT_TRUE(frame);
        // Format and size have to be set before av_frame_get_buffer, which works out the planes
        // and strides from them.
        frame->format = c.format;
        frame->width = 32;
        frame->height = 16;
        frame->color_range = c.range;
        ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        // Turns the luma plane upside down the way FFmpeg describes it: the pointer moves down 15
        // of the 16 rows to the last one and the stride becomes negative, so that stepping by it
        // walks upwards inside the same buffer.
        if (c.bottom_up) {
            frame->data[0] += (frame->height - 1) * frame->linesize[0];
            frame->linesize[0] = -frame->linesize[0];
        }
        // Pointers and strides are noted before the frame is moved into the Image, after which
        // frame is empty and can't be asked.
        std::array<const std::uint8_t*, 3> data{frame->data[0], frame->data[1], frame->data[2]};
        std::array<std::size_t, 3> strides{};
        for (std::size_t plane = 0; plane < 3; ++plane) {
            strides[plane] = static_cast<std::size_t>(std::abs(frame->linesize[plane]));
        }
        const Image image = libavcodec::image_from_frame(std::move(frame));

        // Kept apart from the return value, so that the test catches a callback that ran although
        // false was returned, or the reverse.
        bool called = false;
        const bool handed_out = image.with_planes([&](const Planes& planes) {
            called = true;
            EXPECT_EQ(planes.format, c.layout);
            EXPECT_EQ(planes.full_range, c.full_range);
            EXPECT_EQ(planes.width, 32u);
            EXPECT_EQ(planes.height, 16u);
            // plane_count bounds the loop because NV12 uses fewer planes than the arrays have room
            // for.
            for (std::size_t plane = 0; plane < planes.plane_count(); ++plane) {
                // Comparing addresses, not contents, shows that the planes are the frame's own
                // memory and were not copied.
                EXPECT_EQ(planes.data[plane], data[plane]) << "plane " << plane;
                EXPECT_EQ(planes.strides[plane], strides[plane]) << "plane " << plane;
            }
            if (planes.format == PixelFormat::nv12) {
                EXPECT_EQ(planes.data[2], nullptr);
            }
        });
        EXPECT_EQ(handed_out, c.handed_out);
        EXPECT_EQ(called, c.handed_out);
    }
}

// ---- Sound ------------------------------------------------------------------

TEST(SoundDecode, OnlyMonoAndStereoArePlayed) {
    // 0 and 3 lie just outside the accepted counts of 1 and 2. The rate is a valid one, so the
    // channel count alone is refused.
    for (std::uint8_t channels : {0, 3, 6}) {
        auto decoder = SoundDecoder::create(aac(48000, channels));
        ASSERT_FALSE(decoder);
        // to_string takes the 8-bit count as an integer, so the text has the digit 3 and not the
        // character with that code.
        EXPECT_EQ(decoder.error(),
                  "sound with " + std::to_string(channels) + " channels is not played");
    }
}

TEST(SoundDecode, PacketsDecodeToInterleavedFloatFrames) {
    struct Case {
        int sample_rate;
        std::vector<float> amplitudes; // one per channel
        bool send_config;              // else the decoder builds one
    };
    // The stereo cases give the channels different amplitudes, in both orders, so swapped or mixed
    // channels would miss their expected level.
    const Case cases[] = {
        {48000, {0.5f, 0.1f}, true},
        {48000, {0.4f}, true},
        {44100, {0.1f, 0.5f}, false},
        {44100, {0.3f}, false},
    };
    for (const Case& c : cases) {
        const std::size_t channels = c.amplitudes.size();
        SCOPED_TRACE(::testing::Message() << c.sample_rate << " Hz, " << channels << " channels"
                                        << (c.send_config ? "" : ", no config"));
        auto sound = encode_tone(c.sample_rate, c.amplitudes, 1000.0, 8);
        ASSERT_TRUE(sound) << sound.error();
        auto decoder = SoundDecoder::create(aac(static_cast<std::uint32_t>(c.sample_rate), channels,
                                                c.send_config ? sound->config : Bytes{}));
        ASSERT_TRUE(decoder) << decoder.error();

        // Root mean square per channel of the steady part of the tone: past
        // the encoder's priming and the onset, before the end.
        std::vector<double> squares(channels, 0.0);
        std::size_t steady = 0;
        for (std::size_t n = 0; n < sound->packets.size(); ++n) {
            auto samples = decoder->decode(sound->packets[n]);
            ASSERT_TRUE(samples) << samples.error();
            // An AAC LC packet holds 1024 samples per channel: 1024 floats in mono, 2048 in
            // stereo.
            ASSERT_EQ(samples->size(), channels * 1024) << "packet " << n;
            // Skips the first two packets and the last. Writing n + 1 on the left avoids
            // subtracting from an unsigned size, and at least four packets are needed for one to
            // count.
            if (n >= 2 && n + 1 < sound->packets.size()) {
                ++steady;
                for (std::size_t i = 0; i < samples->size(); ++i) {
                    // Samples alternate between the channels, so with two channels the even
                    // positions belong to the first and the odd ones to the second.
                    squares[i % channels] += (*samples)[i] * (*samples)[i];
                }
            }
        }
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const double rms = std::sqrt(squares[channel] / static_cast<double>(steady * 1024));
            // A sine's root mean square is its amplitude divided by the square root of 2: 0.5
            // gives about 0.354, and the tolerance of a tenth accepts roughly 0.318 to 0.389.
            const double expected = c.amplitudes[channel] / std::sqrt(2.0);
            EXPECT_NEAR(rms, expected, 0.1 * expected) << "channel " << channel;
        }
    }
}

TEST(SoundDecode, BadPacketsFailAndTheDecoderRecovers) {
    auto sound = encode_tone(48000, {0.5f, 0.5f}, 1000.0, 2);
    ASSERT_TRUE(sound) << sound.error();
    // No config is passed, so the decoder works from the one it builds for 48000 Hz stereo, not
    // from the encoder's.
    auto decoder = SoundDecoder::create(aac(48000, 2));
    ASSERT_TRUE(decoder) << decoder.error();
    struct Case {
        const char* what;
        Bytes packet;
        std::string error;
    };
    const Case cases[] = {
        {"empty", {}, "AAC decoding failed"},
        {"garbage", Bytes(200, 0xA5), "AAC decoding failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = decoder->decode(c.packet);
        ASSERT_FALSE(result);
        EXPECT_TRUE(testing::wraps_a_reason(result.error(), c.error));
        // Goes through the same decoder as the bad packet. The size alone is checked, 2 x 1024
        // floats, as the sound just after an error need not match the tone.
        auto samples = decoder->decode(sound->packets[1]);
        ASSERT_TRUE(samples) << samples.error();
        EXPECT_EQ(samples->size(), 2048u);
    }
}

// The output holds the configured channel count; packets that decode to
// another count are refused rather than written past it.
TEST(SoundDecode, PacketsOfAnotherChannelCountFail) {
    auto mono = encode_tone(48000, {0.5f}, 1000.0, 1);
    auto stereo = encode_tone(48000, {0.5f, 0.5f}, 1000.0, 1);
    ASSERT_TRUE(mono && stereo);
    struct Case {
        const char* what;
        wire::AacSound config;
        // A reference, so the encoded sound must outlive the table; stereo is a local of the test
        // and does.
        const test_media::EncodedSound& sound;
    };
    const Case cases[] = {
        {"mono stream, stereo packets", aac(48000, 1), *stereo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoder = SoundDecoder::create(c.config);
        ASSERT_TRUE(decoder) << decoder.error();
        auto samples = decoder->decode(c.sound.packets[0]);
        ASSERT_FALSE(samples);
        EXPECT_TRUE(testing::wraps_a_reason(samples.error(), "AAC decoding failed"));
    }
}

TEST(SoundDecode, ConfigsThatDescribeNoAacLcStreamAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t sample_rate;
        Bytes config;
        std::string error;
    };
    const std::string disagrees = "the sound's AudioSpecificConfig does not match its rate and "
                                  "channels";
    // The config is cross-checked against the declared rate and channels, so a well-formed config
    // is still refused when the two differ. One cut short gets the same text as a wrong object
    // type. Four billion fits an unsigned 32-bit rate but not a signed one, and the expected
    // message shows it must not turn negative.
    const Case cases[] = {
        {"object type 0", 48000, {0x00, 0x00}, "sound that is not AAC LC is not played"},
        {"HE-AAC (object type 5)", 48000, {0x29, 0x90}, "sound that is not AAC LC is not played"},
        {"cut short", 48000, {0x11}, "sound that is not AAC LC is not played"},
        {"no sample rate", 0, {}, "sound at 0 Hz is not played"},
        // A declared rate goes to OBS's resampler: one far off the table
        // would cost it seconds and gigabytes a packet.
        {"a rate AAC LC has no index for", 50000, {}, "sound at 50000 Hz is not played"},
        {"four billion Hz", 4'000'000'000u, {}, "sound at 4000000000 Hz is not played"},
        {"config at 44.1 kHz, stream at 48 kHz", 48000, {0x12, 0x10}, disagrees},
        {"config for mono, stream in stereo", 48000, {0x11, 0x88}, disagrees},
        {"config written out at 50 kHz", 48000, {0x17, 0x80, 0x61, 0xA8, 0x10}, disagrees},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is declared as stereo throughout, so the rate and the config are what vary
        // between the cases.
        auto decoder = SoundDecoder::create(aac(c.sample_rate, 2, c.config));
        ASSERT_FALSE(decoder);
        EXPECT_EQ(decoder.error(), c.error);
    }
}

TEST(AudioSpecificConfig, DescribesAacLcAtTheRateAndChannels) {
    struct Case {
        std::uint32_t sample_rate;
        std::uint8_t channels;
        Bytes config;
    };
    // Rates with a table index fit in two bytes, while 50000 Hz takes five. SoundDecoder refuses
    // that rate, but the function itself still has to describe it.
    const Case cases[] = {
        {48000, 2, {0x11, 0x90}},
        {44100, 1, {0x12, 0x08}},
        {7350, 2, {0x16, 0x10}},
        {50000, 2, {0x17, 0x80, 0x61, 0xA8, 0x10}}, // no table index: written out
    };
    for (const Case& c : cases) {
        // The channel count is cast to int for the message because a stream would print an 8-bit
        // value as a character.
        EXPECT_EQ(libavcodec::aac_lc_config(c.sample_rate, c.channels), c.config)
            << c.sample_rate << " Hz, " << int(c.channels) << " channels";
    }
    // The encoder's own config starts with the same two bytes (it adds an
    // explicit "no SBR" extension after them).
    for (int channels : {1, 2}) {
        auto sound = encode_tone(48000, std::vector<float>(channels, 0.1f), 440.0, 1);
        ASSERT_TRUE(sound) << sound.error();
        // Must come before the comparison, which copies two bytes from the start of the config and
        // would read past a shorter one.
        ASSERT_GE(sound->config.size(), 2u);
        EXPECT_EQ(libavcodec::aac_lc_config(48000, static_cast<std::uint8_t>(channels)),
                  Bytes(sound->config.begin(), sound->config.begin() + 2));
    }
}

} // namespace
} // namespace obs_camera_plugin::decode
