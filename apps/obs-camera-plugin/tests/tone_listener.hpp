// Listening to what a source plays, and telling whether it is the test
// camera's tone (obs_harness/test_camera.hpp).
#pragma once

#include "obs_harness/test_camera.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <obs.h>
#include <vector>

namespace obs_camera_plugin::testing {

// One channel of what a source plays (the first unless told): one second of
// it, after the first half second (where the sound starts up) has passed.
class Listener {
  public:
    explicit Listener(obs_source_t* source, std::size_t channel = 0)
        : source_(source), channel_(channel) {
        obs_source_add_audio_capture_callback(source_, heard, this);
    }
    ~Listener() { obs_source_remove_audio_capture_callback(source_, heard, this); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::vector<float> samples() const {
        std::lock_guard guard(lock_);
        return samples_;
    }
    bool full() const {
        std::lock_guard guard(lock_);
        return samples_.size() >= WANTED;
    }

  private:
    static constexpr std::size_t SKIPPED = 24000;
    static constexpr std::size_t WANTED = 48000;
    static void heard(void* data, obs_source_t*, const audio_data* audio, bool muted) {
        auto* self = static_cast<Listener*>(data);
        if (muted || self->channel_ >= MAX_AV_PLANES || audio->data[self->channel_] == nullptr) {
            return;
        }
        const auto* plane = reinterpret_cast<const float*>(audio->data[self->channel_]);
        std::lock_guard guard(self->lock_);
        for (std::uint32_t i = 0; i < audio->frames && self->samples_.size() < WANTED; ++i) {
            if (self->skipped_ < SKIPPED) {
                ++self->skipped_;
                continue;
            }
            self->samples_.push_back(plane[i]);
        }
    }
    obs_source_t* source_;
    std::size_t channel_;
    mutable std::mutex lock_;
    std::size_t skipped_ = 0;
    std::vector<float> samples_;
};

// The share of 10 ms blocks that hold the test tone: ten cycles (20 sign
// changes, give or take one at the edges) at about the tone's level. A gap or
// a glitch spoils only the blocks it touches.
inline double tone_share(const std::vector<float>& samples) {
    static_assert(obs_harness::TEST_TONE_HZ == 1000.0, "ten cycles in 480 samples at 48 kHz");
    constexpr std::size_t BLOCK = 480;
    const double level = obs_harness::TEST_TONE_LEVEL / std::sqrt(2.0);
    std::size_t blocks = 0;
    std::size_t tone = 0;
    for (std::size_t start = 0; start + BLOCK <= samples.size(); start += BLOCK) {
        double sum = 0;
        int changes = 0;
        for (std::size_t i = start; i < start + BLOCK; ++i) {
            sum += double{samples[i]} * samples[i];
            changes += i > start && (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        }
        const double rms = std::sqrt(sum / BLOCK);
        ++blocks;
        tone += std::abs(changes - 20) <= 1 && std::abs(rms - level) < level * 0.3 ? 1 : 0;
    }
    return blocks == 0 ? 0 : static_cast<double>(tone) / static_cast<double>(blocks);
}

} // namespace obs_camera_plugin::testing
