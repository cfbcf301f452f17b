// The encoding layer of the send filter: the AudioSpecificConfig, the sound
// queue, AAC encoding and its timeline, the picture pool and video encoding,
// each checked against what the real encoders emit, and the video and sound
// decoded back with our own decoders.
#include "camera_protocol/decoder_record.hpp"
#include "decode/decoder.hpp"
#include "encode/audio_specific_config.hpp"
#include "encode/libavcodec/pool_slots.hpp"
#include "encode/picture_pool.hpp"
#include "encode/sound_encoder.hpp"
#include "encode/sound_queue.hpp"
#include "encode/video_encoder.hpp"
#include "media_fixture.hpp"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace obs_camera_plugin::encode {
namespace {

using camera_protocol::sender::MediaKind;
using Bytes = std::vector<std::uint8_t>;

// The encoders report statistics at info level on every close.
class QuietLibraries : public testing::Environment {
    void SetUp() override { av_log_set_level(AV_LOG_ERROR); }
};
[[maybe_unused]] testing::Environment* const QUIET =
    testing::AddGlobalTestEnvironment(new QuietLibraries);

// ---- AudioSpecificConfig ----------------------------------------------------

TEST(AudioSpecificConfig, TableRatesAndChannelsOnly) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t channels;
        std::optional<std::array<std::uint8_t, 2>> config;
    };
    using Two = std::array<std::uint8_t, 2>;
    const Case cases[] = {
        {48000, 2, Two{0x11, 0x90}}, {44100, 2, Two{0x12, 0x10}}, {48000, 1, Two{0x11, 0x88}},
        {96000, 2, Two{0x10, 0x10}}, {7350, 7, Two{0x16, 0x38}},  {22050, 1, Two{0x13, 0x88}},
        {22000, 2, std::nullopt},    {48000, 0, std::nullopt},    {48000, 8, std::nullopt},
        {0, 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        EXPECT_EQ(audio_specific_config(c.rate, c.channels), c.config);
    }
}

// ---- SoundQueue -------------------------------------------------------------

TEST(SoundQueue, KeepsTheNewestSixtyFourInOrder) {
    SoundQueue queue;
    for (std::uint64_t n = 0; n < 70; ++n) {
        queue.push(SoundBlock{{static_cast<float>(n)}, n, 1});
    }
    EXPECT_EQ(queue.size(), SoundQueue::CAPACITY);
    for (std::uint64_t n = 6; n < 70; ++n) {
        auto block = queue.pop();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->capture_us, n);
        EXPECT_EQ(block->samples, std::vector<float>{static_cast<float>(n)});
    }
    EXPECT_FALSE(queue.pop());
}

TEST(SoundQueue, ClearEmptiesIt) {
    SoundQueue queue;
    queue.push(SoundBlock{{0.5f, 0.5f}, 10, 1});
    queue.push(SoundBlock{{0.5f, 0.5f}, 20, 1});
    queue.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_FALSE(queue.pop());
}

// ---- SoundEncoder -----------------------------------------------------------

struct Sent {
    Bytes payload;
    camera_protocol::sender::MediaItem item; // its payload not kept
};

// A block of a 1 kHz tone at half scale, continuing from `first_frame`.
SoundBlock tone(std::uint32_t rate, std::uint32_t channels, std::uint64_t first_frame,
                std::uint32_t frames, std::uint64_t capture_us) {
    SoundBlock block{std::vector<float>(static_cast<std::size_t>(frames) * channels), capture_us,
                     frames};
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(first_frame + n) / rate;
        for (std::uint32_t c = 0; c < channels; ++c) {
            block.samples[static_cast<std::size_t>(n) * channels + c] =
                static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        }
    }
    return block;
}

auto collect(std::vector<Sent>& sent) {
    return [&sent](const camera_protocol::sender::MediaItem& item) {
        sent.push_back({Bytes(item.payload.begin(), item.payload.end()), item});
    };
}

std::uint64_t frames_us(std::uint64_t frames, std::uint32_t rate) {
    return frames * 1'000'000 / rate;
}

// The time the timeline gives packet k of a run starting at start_us.
std::uint64_t packet_pts(std::uint64_t start_us, std::uint64_t k, std::uint32_t priming,
                         std::uint32_t rate) {
    const std::uint64_t first = k * 1024;
    return first >= priming ? start_us + frames_us(first - priming, rate)
                            : start_us - frames_us(priming - first, rate);
}

TEST(SoundEncoder, RefusesRatesWithoutAConfig) {
    auto encoder = SoundEncoder::create(22000, 2);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error(), "sound at 22000 Hz is not sent");
}

TEST(SoundEncoder, RefusesMalformedBlocks) {
    auto encoder = SoundEncoder::create(48000, 2);
    ASSERT_TRUE(encoder) << encoder.error();
    std::vector<Sent> sent;
    const SoundBlock odd{std::vector<float>(5), 1'000'000, 3};
    const SoundBlock huge{std::vector<float>(2 * (SoundEncoder::MAX_BLOCK_FRAMES + 1)), 1'000'000,
                          SoundEncoder::MAX_BLOCK_FRAMES + 1};
    for (const SoundBlock* block : {&odd, &huge}) {
        auto result = encoder->encode(*block, collect(sent));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "AAC encoding failed (-22)");
    }
    EXPECT_TRUE(sent.empty());
}

// One continuous second in 10 ms blocks (not a multiple of the encoder's 1024
// frames) whose capture times jitter by up to 3 ms: the packets stay evenly
// spaced on the sample count, the first ones before the first block (the
// encoder's priming), and the whole run comes out by finish().
TEST(SoundEncoder, PacketsAreTimedBySampleCountFromTheRunsStart) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t channels;
        std::uint32_t duration_us;
    };
    const Case cases[] = {{48000, 2, 21'333}, {44100, 2, 23'220}, {48000, 1, 21'333}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        auto encoder = SoundEncoder::create(c.rate, c.channels);
        ASSERT_TRUE(encoder) << encoder.error();
        EXPECT_EQ(encoder->audio_specific_config(), audio_specific_config(c.rate, c.channels));
        EXPECT_EQ(encoder->sample_rate(), c.rate);
        EXPECT_EQ(encoder->channels(), c.channels);
        const std::uint32_t priming = encoder->priming();
        ASSERT_GT(priming, 0u);

        const std::uint64_t start = 5'000'000;
        const std::uint32_t block_frames = c.rate / 100;
        std::vector<Sent> sent;
        for (std::uint64_t n = 0; n < 100; ++n) {
            const std::uint64_t jitter = (n * 7919) % 6000; // 0-6 ms, around 3 ms late
            auto result = encoder->encode(tone(c.rate, c.channels, n * block_frames, block_frames,
                                               start + n * 10'000 + jitter),
                                          collect(sent));
            ASSERT_TRUE(result) << result.error();
        }
        const std::uint64_t frames = 100ull * block_frames;
        // Only whole frames go in before finish, and the encoder holds one back.
        EXPECT_LE(sent.size(), frames / 1024);
        ASSERT_TRUE(encoder->finish(collect(sent)));
        // The priming and every sample, the last frame padded with silence.
        EXPECT_EQ(sent.size(), (priming + frames + 1023) / 1024);

        for (std::size_t k = 0; k < sent.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "packet " << k);
            const auto& item = sent[k].item;
            EXPECT_EQ(item.pts_us, packet_pts(start, k, priming, c.rate));
            EXPECT_EQ(item.duration_us, c.duration_us);
            EXPECT_EQ(item.kind, MediaKind::sound);
            EXPECT_FALSE(item.key_frame);
            EXPECT_FALSE(sent[k].payload.empty());
            EXPECT_GT(item.submitted_us, 0u);
        }
        EXPECT_LT(sent.front().item.pts_us, start);
        EXPECT_EQ(sent.front().item.pts_us, start - frames_us(priming, c.rate));
    }
}

// Capture times within 100 ms of the sample count continue the run; beyond
// it the run's buffered sound goes out on the old timeline and a new run
// starts at the block's capture time.
TEST(SoundEncoder, ACaptureTimeFarFromTheCountStartsANewRun) {
    struct Case {
        std::int64_t offset_us; // of the 50th block from where the count puts it
        bool restarts;
    };
    const Case cases[] = {{90'000, false}, {-90'000, false}, {100'000, false},
                          {110'000, true}, {-110'000, true}, {2'000'000, true}};
    const std::uint32_t rate = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset_us << " µs");
        auto encoder = SoundEncoder::create(rate, 2);
        ASSERT_TRUE(encoder) << encoder.error();
        const std::uint32_t priming = encoder->priming();
        const std::uint64_t start = 10'000'000;
        std::vector<Sent> sent;
        for (std::uint64_t n = 0; n < 50; ++n) {
            ASSERT_TRUE(
                encoder->encode(tone(rate, 2, n * 480, 480, start + n * 10'000), collect(sent)));
        }
        const std::size_t before_jump = sent.size();
        const std::uint64_t jump = start + 500'000 + c.offset_us;
        for (std::uint64_t n = 0; n < 50; ++n) {
            ASSERT_TRUE(encoder->encode(tone(rate, 2, (50 + n) * 480, 480, jump + n * 10'000),
                                        collect(sent)));
        }
        ASSERT_TRUE(encoder->finish(collect(sent)));

        if (!c.restarts) {
            ASSERT_EQ(sent.size(), (priming + 100 * 480 + 1023) / 1024);
            for (std::size_t k = 0; k < sent.size(); ++k) {
                EXPECT_EQ(sent[k].item.pts_us, packet_pts(start, k, priming, rate)) << k;
            }
            continue;
        }
        // The first run, whole, on its own timeline; then the second.
        const std::size_t first_run = (priming + 50 * 480 + 1023) / 1024;
        ASSERT_GE(first_run, before_jump);
        ASSERT_EQ(sent.size(), 2 * first_run);
        for (std::size_t k = 0; k < first_run; ++k) {
            EXPECT_EQ(sent[k].item.pts_us, packet_pts(start, k, priming, rate)) << k;
            EXPECT_EQ(sent[first_run + k].item.pts_us, packet_pts(jump, k, priming, rate)) << k;
        }
    }
}

// The packets and the config decode back to the tone with our own decoder.
TEST(SoundEncoder, PacketsDecodeBackToTheTone) {
    const std::uint32_t rate = 48000;
    auto encoder = SoundEncoder::create(rate, 2);
    ASSERT_TRUE(encoder) << encoder.error();
    std::vector<Sent> sent;
    for (std::uint64_t n = 0; n < 50; ++n) {
        ASSERT_TRUE(
            encoder->encode(tone(rate, 2, n * 1000, 1000, 1'000'000 + n * 20'833), collect(sent)));
    }
    ASSERT_TRUE(encoder->finish(collect(sent)));
    const auto config = encoder->audio_specific_config();
    auto decoder = decode::SoundDecoder::create(
        {.sample_rate = rate, .channels = 2, .config = Bytes(config.begin(), config.end())});
    ASSERT_TRUE(decoder) << decoder.error();
    std::vector<float> decoded;
    for (const Sent& packet : sent) {
        auto samples = decoder->decode(packet.payload);
        ASSERT_TRUE(samples) << samples.error();
        decoded.insert(decoded.end(), samples->begin(), samples->end());
    }
    ASSERT_EQ(decoded.size(), sent.size() * 1024 * 2);
    // Past the priming and the decoder's warm-up: a 0.5 sine's RMS.
    const std::size_t from = 2 * 4096;
    const std::size_t to = 2 * 40'000;
    double energy = 0;
    for (std::size_t i = from; i < to; ++i) {
        energy += static_cast<double>(decoded[i]) * decoded[i];
    }
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(to - from)), 0.5 / std::sqrt(2.0), 0.03);
}

// ---- PicturePool ------------------------------------------------------------

TEST(PicturePool, TakesFreeSlotsInOrderUntilAllAreBusy) {
    auto pool = PicturePool::create();
    ASSERT_TRUE(pool) << pool.error();
    for (std::size_t slot = 0; slot < PicturePool::SLOT_COUNT; ++slot) {
        EXPECT_EQ(pool->take(), slot);
    }
    EXPECT_EQ(pool->take(), std::nullopt);
    pool->give_back(3);
    pool->give_back(1);
    EXPECT_EQ(pool->take(), 1u);
    EXPECT_EQ(pool->take(), 3u);
    EXPECT_EQ(pool->take(), std::nullopt);
}

TEST(PicturePool, SlotsAreSeparateNv12Pictures) {
    auto pool = PicturePool::create();
    ASSERT_TRUE(pool) << pool.error();
    std::set<const std::uint8_t*> seen;
    for (std::size_t slot = 0; slot < PicturePool::SLOT_COUNT; ++slot) {
        const PicturePlanes planes = pool->planes(slot);
        EXPECT_EQ(planes.width, 1920u);
        EXPECT_EQ(planes.height, 1080u);
        for (std::size_t plane = 0; plane < 2; ++plane) {
            ASSERT_NE(planes.data[plane], nullptr);
            EXPECT_GE(planes.strides[plane], 1920u); // NV12: both planes 1920 bytes wide
            EXPECT_TRUE(seen.insert(planes.data[plane]).second);
        }
        // Writable to the last byte of each plane (checked by the sanitizers).
        std::memset(planes.data[0], 16, planes.strides[0] * 1080);
        std::memset(planes.data[1], 128, planes.strides[1] * 540);
    }
}

TEST(PicturePool, EveryPoolHasItsOwnGeneration) {
    auto first = PicturePool::create();
    auto second = PicturePool::create();
    ASSERT_TRUE(first && second);
    EXPECT_GE(first->generation(), 1u);
    EXPECT_GT(second->generation(), first->generation());
}

// A slot whose memory is still referenced (an encoder holding the picture)
// is passed over even after it was given back.
TEST(PicturePool, ASlotStillReferencedIsNotTaken) {
    auto pool = PicturePool::create();
    ASSERT_TRUE(pool) << pool.error();
    ASSERT_EQ(pool->take(), 0u);
    decode::libavcodec::FramePtr held(av_frame_alloc());
    ASSERT_EQ(av_frame_ref(held.get(), pool->slots().frames[0].get()), 0);
    pool->give_back(0);
    EXPECT_EQ(pool->take(), 1u);
    held.reset();
    EXPECT_EQ(pool->take(), 0u);
}

// The NAL units of length-prefixed data; fails the test when the lengths do
// not add up to the size exactly.
std::vector<Bytes> units_of(const Bytes& data) {
    std::vector<Bytes> units;
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        const std::size_t length = (std::size_t{data[at]} << 24) |
                                   (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        if (length == 0 || length > data.size() - at) {
            ADD_FAILURE() << "a unit's length " << length << " overruns the data";
            return units;
        }
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    EXPECT_EQ(at, data.size()) << "bytes after the last unit";
    return units;
}

double luma_mean(const decode::Image& image) {
    double mean = -1;
    image.with_planes([&](const decode::Planes& planes) {
        double sum = 0;
        for (std::size_t row = 0; row < planes.height; ++row) {
            const std::uint8_t* line = planes.data[0] + row * planes.strides[0];
            sum = std::accumulate(line, line + planes.width, sum);
        }
        mean = sum / (static_cast<double>(planes.width) * planes.height);
    });
    return mean;
}

// ---- Decoder configuration records -----------------------------------------
// (the units and records themselves are tested with the protocol library)

// Length-prefixed units as Annex B, with both kinds of start code and
// trailing zeros, the way encoders write their parameter sets.
Bytes annex_b(const Bytes& length_prefixed) {
    Bytes stream;
    bool four = true;
    for (const Bytes& unit : units_of(length_prefixed)) {
        stream.insert(stream.end(), {0, 0});
        if (four) {
            stream.push_back(0);
        }
        stream.push_back(1);
        stream.insert(stream.end(), unit.begin(), unit.end());
        four = !four;
    }
    stream.push_back(0);
    return stream;
}

// A record built from an encoder's parameter sets lets our decoder read the
// stream: H.264 here from libx264, and HEVC (what a hardware encoder sends)
// from the synthetic camera media's software encoder.
TEST(DecoderRecord, OurDecoderReadsTheStreamWithIt) {
    const std::vector<int> lumas{60, 120, 180};
    for (const auto codec : {wire::VideoCodec::h264, wire::VideoCodec::hevc}) {
        SCOPED_TRACE(codec == wire::VideoCodec::h264 ? "H.264" : "HEVC");
        auto video = test_media::encode_video(codec, 160, 90, lumas);
        ASSERT_TRUE(video) << video.error();
        const Bytes sets = annex_b(video->parameter_sets);
        auto record = codec == wire::VideoCodec::h264 ? camera_protocol::nal::avcc_record(sets)
                                                      : camera_protocol::nal::hvcc_record(sets);
        ASSERT_TRUE(record) << record.error();
        EXPECT_EQ(record->front(), 1); // configurationVersion
        auto decoder = decode::Decoder::create({.codec = codec,
                                                .width = 160,
                                                .height = 90,
                                                .fps = 30,
                                                .record = *record,
                                                .sound = std::nullopt});
        ASSERT_TRUE(decoder) << decoder.error();
        ASSERT_EQ(video->units.size(), lumas.size());
        for (std::size_t n = 0; n < lumas.size(); ++n) {
            auto image = decoder->decode(video->units[n]);
            ASSERT_TRUE(image) << image.error();
            ASSERT_TRUE(image->has_value());
            EXPECT_NEAR(luma_mean(**image), lumas[n], 3.0);
        }
    }
}

// ---- VideoEncoder -----------------------------------------------------------

// Fills a slot with a flat picture of the given luma and chroma.
void paint(const PicturePlanes& planes, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr) {
    for (std::uint32_t row = 0; row < planes.height; ++row) {
        std::memset(planes.data[0] + row * planes.strides[0], luma, planes.width);
    }
    for (std::uint32_t row = 0; row < planes.height / 2; ++row) {
        std::uint8_t* line = planes.data[1] + row * planes.strides[1];
        for (std::uint32_t x = 0; x < planes.width; x += 2) {
            line[x] = cb;
            line[x + 1] = cr;
        }
    }
}

// Fills a slot with noise, which no encoder can compress.
void paint_noise(const PicturePlanes& planes, std::uint32_t& state) {
    for (std::size_t plane = 0; plane < 2; ++plane) {
        const std::uint32_t rows = plane == 0 ? planes.height : planes.height / 2;
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::uint8_t* line = planes.data[plane] + row * planes.strides[plane];
            for (std::uint32_t x = 0; x < planes.width; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                line[x] = static_cast<std::uint8_t>(16 + state % 220);
            }
        }
    }
}

TEST(VideoEncoder, RefusesRatesOutOfBounds) {
    struct Case {
        std::uint32_t fps;
        std::uint32_t bitrate;
    };
    const Case cases[] = {{0, 4'000'000},
                          {VideoEncoder::MAX_FPS + 1, 4'000'000},
                          {30, VideoEncoder::MIN_BITRATE - 1},
                          {30, VideoEncoder::MAX_BITRATE + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.bitrate << " bit/s");
        auto encoder = VideoEncoder::create(c.fps, c.bitrate);
        ASSERT_FALSE(encoder);
        EXPECT_EQ(encoder.error(), "the encoder did not start (-22)");
    }
}

// Forty flat pictures, each a different luma, with a key frame forced at the
// 25th: every picture comes out of its own encode call, as length-prefixed
// units, the key frames with the record, and our decoder (made from that
// record) shows each picture in turn.
TEST(VideoEncoder, PicturesRoundTripThroughOurDecoder) {
    auto pool = PicturePool::create();
    ASSERT_TRUE(pool) << pool.error();
    auto encoder = VideoEncoder::create(30, 4'000'000);
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_EQ(encoder->fps(), 30u);
    EXPECT_EQ(encoder->bitrate(), 4'000'000u);
    if (encoder->codec() == wire::VideoCodec::h264) {
        EXPECT_EQ(encoder->encoder_name(), "libx264");
    } else {
        EXPECT_EQ(encoder->encoder_name(), "hevc_vaapi");
    }

    constexpr std::size_t PICTURES = 40;
    constexpr std::size_t FORCED = 25;
    std::optional<decode::Decoder> decoder;
    std::vector<std::size_t> key_frames;
    std::chrono::duration<double> encoding{0};
    for (std::size_t n = 0; n < PICTURES; ++n) {
        SCOPED_TRACE(testing::Message() << "picture " << n);
        const auto slot = pool->take();
        ASSERT_TRUE(slot);
        const auto luma = static_cast<std::uint8_t>(40 + 4 * n);
        paint(pool->planes(*slot), luma, 100, 160);
        const std::uint64_t pts = 1'000'000 + n * 33'333;
        std::vector<EncodedPicture> out;
        const auto before = std::chrono::steady_clock::now();
        auto result =
            encoder->encode(*pool, *slot, pts, n == FORCED,
                            [&out](const EncodedPicture& picture) { out.push_back(picture); });
        encoding += std::chrono::steady_clock::now() - before;
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(out.size(), 1u) << "not one picture out per picture in";
        const EncodedPicture& picture = out.front();
        EXPECT_EQ(picture.pts_us, pts);
        EXPECT_EQ(picture.record.has_value(), picture.key_frame);
        if (picture.key_frame) {
            key_frames.push_back(n);
            const Bytes& record = *picture.record;
            ASSERT_GT(record.size(), 7u);
            EXPECT_EQ(record[0], 1); // configurationVersion
            if (encoder->codec() == wire::VideoCodec::h264) {
                EXPECT_EQ(record[4], 0xFF); // 4-byte lengths
                EXPECT_EQ(record[5], 0xE1); // one SPS
            }
            if (!decoder) {
                auto created = decode::Decoder::create({.codec = encoder->codec(),
                                                        .width = 1920,
                                                        .height = 1080,
                                                        .fps = 30,
                                                        .record = record,
                                                        .sound = std::nullopt});
                ASSERT_TRUE(created) << created.error();
                decoder.emplace(std::move(created).value());
            }
        }
        EXPECT_FALSE(units_of(picture.data).empty());
        ASSERT_TRUE(decoder) << "the first picture was not a key frame";
        auto image = decoder->decode(picture.data);
        ASSERT_TRUE(image) << image.error();
        ASSERT_TRUE(image->has_value()) << "the decoder showed no picture";
        EXPECT_NEAR(luma_mean(**image), luma, 3.0);
    }
    std::printf("encoded %zu flat 1080p pictures at %.1f per second\n", PICTURES,
                PICTURES / encoding.count());
    // The forced one; no other within the 2 s interval.
    EXPECT_EQ(key_frames, (std::vector<std::size_t>{0, FORCED}));
    // The encoder holds no picture: every slot is free again.
    for (std::size_t slot = 0; slot < PicturePool::SLOT_COUNT; ++slot) {
        EXPECT_EQ(pool->take(), slot);
    }
}

// Noise at a high rate, then a low one: the running encoder follows the new
// rate, and a cap of the average rate over 100 ms bounds every picture.
TEST(VideoEncoder, FollowsANewBitrateWhileRunning) {
    auto pool = PicturePool::create();
    ASSERT_TRUE(pool) << pool.error();
    const std::uint32_t fps = 30;
    const std::uint32_t high = 20'000'000;
    const std::uint32_t low = 2'000'000;
    auto encoder = VideoEncoder::create(fps, high);
    ASSERT_TRUE(encoder) << encoder.error();

    std::uint32_t noise = 12345;
    std::uint64_t pts = 0;
    std::chrono::duration<double> encoding{0};
    const auto encode_noise = [&](std::size_t count) {
        std::vector<std::size_t> sizes;
        for (std::size_t n = 0; n < count; ++n) {
            const auto slot = pool->take();
            EXPECT_TRUE(slot);
            if (!slot) {
                return sizes;
            }
            paint_noise(pool->planes(*slot), noise);
            const auto before = std::chrono::steady_clock::now();
            auto result = encoder->encode(
                *pool, *slot, pts += 33'333, false,
                [&sizes](const EncodedPicture& picture) { sizes.push_back(picture.data.size()); });
            encoding += std::chrono::steady_clock::now() - before;
            EXPECT_TRUE(result) << result.error();
        }
        return sizes;
    };
    const std::vector<std::size_t> at_high = encode_noise(12);
    ASSERT_TRUE(encoder->set_bitrate(low));
    EXPECT_EQ(encoder->bitrate(), low);
    ASSERT_TRUE(encoder->set_bitrate(low)); // unchanged: nothing to do
    const std::vector<std::size_t> at_low = encode_noise(12);
    std::printf("encoded 24 noise 1080p pictures at %.1f per second\n", 24 / encoding.count());
    ASSERT_EQ(at_high.size(), 12u);
    ASSERT_EQ(at_low.size(), 12u);

    // The last few of each part, once the rate control has settled.
    const auto tail_mean = [](const std::vector<std::size_t>& sizes) {
        return std::accumulate(sizes.end() - 6, sizes.end(), 0.0) / 6;
    };
    EXPECT_LT(tail_mean(at_low), tail_mean(at_high) / 4);
    // No picture past the 100 ms buffer of its rate (plus the unit lengths).
    for (std::size_t n = 1; n < at_low.size(); ++n) {
        EXPECT_LE(at_low[n], low / 10 / 8 + 1024) << n;
    }
}

TEST(VideoEncoder, BitratesAreClampedToTheBounds) {
    auto encoder = VideoEncoder::create(30, 4'000'000);
    ASSERT_TRUE(encoder) << encoder.error();
    ASSERT_TRUE(encoder->set_bitrate(1));
    EXPECT_EQ(encoder->bitrate(), VideoEncoder::MIN_BITRATE);
    ASSERT_TRUE(encoder->set_bitrate(4'000'000'000u));
    EXPECT_EQ(encoder->bitrate(), VideoEncoder::MAX_BITRATE);
}

} // namespace
} // namespace obs_camera_plugin::encode
