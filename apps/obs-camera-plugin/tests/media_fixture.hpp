// Short test streams in the form a camera sends them, made with the synthetic
// camera media (media-gen): H.264 or HEVC as an avcC/hvcC record plus access
// units of 4-byte length-prefixed NAL units, and AAC as an
// AudioSpecificConfig plus raw packets.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "media_gen/picture.hpp"
#include "media_gen/tone_encoder.hpp"
#include "media_gen/video_encoder.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace obs_camera_plugin::test_media {

using Bytes = std::vector<std::uint8_t>;
template <class T> using Result = camera_protocol::Expected<T, std::string>;
using camera_protocol::unexpected;
using camera_protocol::wire::VideoCodec;

struct EncodedVideo {
    Bytes record;             // avcC or hvcC
    std::vector<Bytes> units; // one access unit per picture, in decoding order
    Bytes parameter_sets;     // the record's parameter sets as one access unit
};

struct EncodedSound {
    Bytes config; // the encoder's AudioSpecificConfig
    std::vector<Bytes> packets;
};

// Flat pictures, one per luma value (chroma neutral), encoded with zero
// latency and no B-frames: the first is a key frame, the rest predicted.
inline Result<EncodedVideo> encode_video(VideoCodec codec, int width, int height,
                                         const std::vector<int>& lumas, bool full_range = false) {
    media_gen::VideoSettings settings;
    settings.codec = codec;
    settings.width = static_cast<std::uint16_t>(width);
    settings.height = static_cast<std::uint16_t>(height);
    settings.preset = "ultrafast";
    settings.full_range = full_range;
    // No key frame after the first within a test stream.
    settings.keyint = 250;
    auto encoder = media_gen::VideoEncoder::open(settings);
    if (!encoder) {
        return unexpected(std::move(encoder).error());
    }
    EncodedVideo video{encoder->record(), {}, encoder->parameter_sets()};
    auto keep = [&video](std::vector<media_gen::EncodedPicture>& pictures) {
        for (media_gen::EncodedPicture& picture : pictures) {
            video.units.push_back(std::move(picture.data));
        }
    };
    media_gen::Picture picture = media_gen::Picture::black(settings.width, settings.height);
    for (int luma : lumas) {
        std::ranges::fill(picture.y, static_cast<std::uint8_t>(luma));
        auto coded = encoder->encode(picture);
        if (!coded) {
            return unexpected(std::move(coded).error());
        }
        keep(*coded);
    }
    auto rest = encoder->flush();
    if (!rest) {
        return unexpected(std::move(rest).error());
    }
    keep(*rest);
    return video;
}

// The parameter sets alone as one access unit: decodes to no picture.
inline Bytes headers_unit(const EncodedVideo& video) {
    return video.parameter_sets;
}

// A sine tone at `frequency` Hz with one amplitude per channel (one or two),
// `count` packets of 1024 frames after the encoder's priming.
inline Result<EncodedSound> encode_tone(int sample_rate, const std::vector<float>& amplitudes,
                                        double frequency, int count) {
    media_gen::ToneSettings settings;
    settings.sample_rate = static_cast<std::uint32_t>(sample_rate);
    settings.channels = static_cast<std::uint8_t>(amplitudes.size());
    settings.bit_rate = 64000 * static_cast<std::uint32_t>(amplitudes.size());
    settings.frequency = frequency;
    if (!amplitudes.empty()) {
        settings.amplitude = amplitudes.front();
    }
    if (amplitudes.size() > 1) {
        settings.second_amplitude = amplitudes[1];
    }
    auto encoder = media_gen::ToneEncoder::open(settings);
    if (!encoder) {
        return unexpected(std::move(encoder).error());
    }
    EncodedSound sound{encoder->audio_specific_config(), {}};
    // The encoder holds back its first packet or two while it primes.
    const auto wanted = static_cast<std::size_t>(count);
    for (int calls = 0; sound.packets.size() < wanted && calls < count + 8; ++calls) {
        auto packets = encoder->next();
        if (!packets) {
            return unexpected(std::move(packets).error());
        }
        for (Bytes& packet : *packets) {
            sound.packets.push_back(std::move(packet));
        }
    }
    if (sound.packets.size() < wanted) {
        return unexpected(std::string("the AAC encoder gave too few packets"));
    }
    return sound;
}

} // namespace obs_camera_plugin::test_media
