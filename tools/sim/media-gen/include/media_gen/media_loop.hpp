// Loops of coded media made ahead of time, for streams that must run in real
// time even where the encoder cannot (software HEVC at 1080p).
#pragma once

#include "media_gen/result.hpp"
#include "media_gen/tone_encoder.hpp"
#include "media_gen/video_encoder.hpp"

#include <cstdint>
#include <vector>

namespace media_gen {

// A coded picture or sound packet, ready to be sent.
struct EncodedUnit {
    std::vector<std::uint8_t> data;
    bool key_frame = false;
};

struct VideoLoop {
    VideoSettings settings;
    std::vector<std::uint8_t> record; // avcC or hvcC
    // Picture i shows the burned-in number i (mod 2^16) and starts with a key
    // frame when i is a multiple of the key-frame interval.
    std::vector<EncodedUnit> pictures;
    double encode_seconds = 0; // wall time the encoding took
};

struct SoundLoop {
    ToneSettings settings;
    std::vector<std::uint8_t> audio_specific_config;
    std::vector<EncodedUnit> packets; // 1024 samples each, every one a key unit
};

// The number of pictures in a loop of about `seconds`: rounded up to a whole
// number of key-frame intervals, at least one interval.
std::uint32_t loop_picture_count(double seconds, std::uint32_t fps, std::uint32_t keyint);

Result<VideoLoop> encode_video_loop(const VideoSettings& settings, std::uint32_t picture_count);

// The tone's packets after the encoder's start-up, so that the last packet
// leads into the first without a break. With bursts, the first packet decodes
// to a burst's start, and a loop that is a whole number of burst periods
// repeats them evenly.
Result<SoundLoop> encode_tone_loop(const ToneSettings& settings, std::uint32_t packet_count);

} // namespace media_gen
