// The sound side of a playback: AAC decoding and placing each block on the
// host's time line, end to end, following the pictures' hold.
#pragma once

#include "camera_protocol/pacing.hpp"
#include "camera_protocol/wire.hpp"
#include "core/stage.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace obs_camera_plugin::camera {

// The samples to play for a placement: silence in front, or frames cut from
// the front. `scratch` holds the result when silence is added.
std::span<const float> apply(const camera_protocol::Placement& placement,
                             std::span<const float> samples, std::uint32_t channels,
                             std::vector<float>& scratch);

// Sound placed on the host's time line in nanoseconds; 0 for times it cannot take.
std::uint64_t sound_timestamp_ns(std::uint64_t capture_us, std::int64_t hold_us);

class SoundPath {
  public:
    // `name` is what log lines are named by.
    SoundPath(Stage& stage, std::string name) : stage_(stage), name_(std::move(name)) {}

    // A new stream configuration: sound is decoded only when `wanted` and the
    // stream has sound.
    void configure(const camera_protocol::wire::StreamConfig& config, bool wanted);
    // A sound frame, played with the pictures' hold (none: not yet).
    void play(const camera_protocol::wire::Frame& frame, std::optional<std::int64_t> hold_us);

  private:
    void restart_placer();

    Stage& stage_;
    const std::string name_;
    std::optional<decode::SoundDecoder> decoder_;
    std::uint32_t channels_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::optional<camera_protocol::SoundPlacer> placer_;
    // Capture times of blocks given to the decoder and not yet played.
    std::deque<std::uint64_t> pending_;
    std::vector<float> scratch_;
    std::string last_error_;
    std::string last_decode_error_;
};

} // namespace obs_camera_plugin::camera
