#include "decode.hpp"
#include "media_gen/media_loop.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace media_gen {
namespace {

using testing::TestDecoder;

class ToneLoop : public ::testing::TestWithParam<std::uint8_t> {};

// Every packet of the loop decodes to 1024 samples per channel of a tone at
// the requested level (RMS of a sine = amplitude / sqrt 2).
TEST_P(ToneLoop, PacketsDecodeToTheTone) {
    ToneSettings settings;
    settings.channels = GetParam();
    auto loop = encode_tone_loop(settings, 12);
    ASSERT_TRUE(loop) << loop.error();
    ASSERT_EQ(loop->packets.size(), 12u);
    ASSERT_GE(loop->audio_specific_config.size(), 2u);

    auto decoder = TestDecoder::open(AV_CODEC_ID_AAC, loop->audio_specific_config);
    ASSERT_TRUE(decoder) << decoder.error();
    int blocks = 0;
    for (const EncodedUnit& packet : loop->packets) {
        EXPECT_TRUE(packet.key_frame);
        auto frames = decoder->decode(packet.data);
        ASSERT_TRUE(frames) << frames.error();
        for (const FramePtr& frame : *frames) {
            ++blocks;
            ASSERT_EQ(frame->nb_samples, 1024);
            ASSERT_EQ(frame->ch_layout.nb_channels, GetParam());
            ASSERT_EQ(frame->sample_rate, 48000);
            ASSERT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
            if (blocks < 3) {
                continue; // the decoder's own start-up
            }
            for (int channel = 0; channel < GetParam(); ++channel) {
                const auto* samples = reinterpret_cast<const float*>(frame->data[channel]);
                double energy = 0;
                for (int i = 0; i < frame->nb_samples; ++i) {
                    energy += double{samples[i]} * samples[i];
                }
                double rms = std::sqrt(energy / frame->nb_samples);
                EXPECT_NEAR(rms, settings.amplitude / std::sqrt(2.0), 0.03);
            }
        }
    }
    EXPECT_GE(blocks, 10);
}

// Each channel of a stereo tone decodes at its own level.
TEST(ToneEncoder, TheSecondChannelCanHaveItsOwnLevel) {
    ToneSettings settings;
    settings.amplitude = 0.4;
    settings.second_amplitude = 0.1;
    auto encoder = ToneEncoder::open(settings);
    ASSERT_TRUE(encoder) << encoder.error();
    auto decoder = TestDecoder::open(AV_CODEC_ID_AAC, encoder->audio_specific_config());
    ASSERT_TRUE(decoder) << decoder.error();
    int blocks = 0;
    for (int n = 0; n < 10; ++n) {
        auto packets = encoder->next();
        ASSERT_TRUE(packets) << packets.error();
        for (const auto& packet : *packets) {
            auto frames = decoder->decode(packet);
            ASSERT_TRUE(frames) << frames.error();
            for (const FramePtr& frame : *frames) {
                if (++blocks < 3) {
                    continue; // the decoder's own start-up
                }
                ASSERT_EQ(frame->ch_layout.nb_channels, 2);
                for (int channel = 0; channel < 2; ++channel) {
                    const auto* samples = reinterpret_cast<const float*>(frame->data[channel]);
                    double energy = 0;
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        energy += double{samples[i]} * samples[i];
                    }
                    double level = channel == 0 ? 0.4 : 0.1;
                    EXPECT_NEAR(std::sqrt(energy / frame->nb_samples), level / std::sqrt(2.0), 0.03)
                        << "channel " << channel;
                }
            }
        }
    }
    EXPECT_GE(blocks, 6);
}

// A loop of bursts played twice over decodes to a burst starting at every
// multiple of the period, the first at the loop's first sample, with silence
// between: what lets a player's sound be matched to the flash pictures.
TEST(ToneLoop, BurstsStartAtEveryPeriodFromTheLoopsFirstSample) {
    ToneSettings settings;
    settings.channels = 1;
    settings.burst_every = 4800; // 75 packets are 16 periods
    settings.burst_samples = 960;
    auto loop = encode_tone_loop(settings, 75);
    ASSERT_TRUE(loop) << loop.error();
    auto decoder = TestDecoder::open(AV_CODEC_ID_AAC, loop->audio_specific_config);
    ASSERT_TRUE(decoder) << decoder.error();
    std::vector<float> decoded;
    for (int lap = 0; lap < 2; ++lap) {
        for (const EncodedUnit& packet : loop->packets) {
            auto frames = decoder->decode(packet.data);
            ASSERT_TRUE(frames) << frames.error();
            for (const FramePtr& frame : *frames) {
                const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
                decoded.insert(decoded.end(), samples, samples + frame->nb_samples);
            }
        }
    }
    ASSERT_EQ(decoded.size(), 2u * 75 * 1024);
    // Onsets in the second lap, where the decoder has long settled: the first
    // sample above half the tone's level after a quiet stretch.
    const float threshold = static_cast<float>(settings.amplitude / 2);
    std::vector<std::size_t> onsets;
    std::size_t quiet = 0;
    // From half a period before the seam, so the first burst's quiet is seen.
    for (std::size_t n = 75 * 1024 - 2400; n < decoded.size(); ++n) {
        if (std::fabs(decoded[n]) < threshold) {
            ++quiet;
            continue;
        }
        if (quiet >= 2000) {
            onsets.push_back(n);
        }
        quiet = 0;
    }
    ASSERT_EQ(onsets.size(), 16u);
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        const double expected = 75.0 * 1024 + static_cast<double>(k) * 4800;
        // A sine passes half its peak within a twelfth of a period (6 samples).
        EXPECT_NEAR(static_cast<double>(onsets[k]), expected, 24) << "burst " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, ToneLoop, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "Mono" : "Stereo"; });

} // namespace
} // namespace media_gen
