// A steady sine tone encoded as AAC LC with libavcodec's own encoder: raw AAC
// packets of 1024 samples each, and the AudioSpecificConfig that describes them.
#pragma once

#include "media_gen/ffmpeg.hpp"
#include "media_gen/result.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace media_gen {

inline constexpr std::uint32_t AAC_FRAME_SAMPLES = 1024;

struct ToneSettings {
    std::uint32_t sample_rate = 48000;
    std::uint8_t channels = 2; // 1 or 2
    std::uint32_t bit_rate = 128'000;
    // 750 Hz fits exactly 16 periods in a packet at 48 kHz, so a loop of
    // packets repeats without a click.
    double frequency = 750.0;
    double amplitude = 0.25; // of full scale
    // Stereo: the second channel's level when it differs from the first's.
    std::optional<double> second_amplitude;
    // Bursts: the tone sounds for `burst_samples` from every multiple of
    // `burst_every` samples (counted from the encoder's burst origin) and is
    // silent in between. 0: a steady tone.
    std::uint32_t burst_every = 0;
    std::uint32_t burst_samples = 4800;
};

class ToneEncoder {
  public:
    static Result<ToneEncoder> open(const ToneSettings& settings);

    const std::vector<std::uint8_t>& audio_specific_config() const { return config_; }
    const ToneSettings& settings() const { return settings_; }

    // Samples of silence the encoder puts before the first input sample.
    std::uint32_t delay_samples() const;
    // The input sample at which bursts start (a burst every `burst_every`
    // samples from there, before it too); 0 unless set.
    void set_burst_origin(std::uint64_t input_sample) { burst_origin_ = input_sample; }

    // Encodes the next 1024 samples of the tone; returns the packets that came
    // out (none for the first call or two, while the encoder primes).
    Result<std::vector<std::vector<std::uint8_t>>> next();

  private:
    ToneSettings settings_;
    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    std::vector<std::uint8_t> config_;
    std::uint64_t samples_done_ = 0;
    std::uint64_t burst_origin_ = 0;
};

} // namespace media_gen
