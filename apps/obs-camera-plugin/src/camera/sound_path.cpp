/*
 * Turns sound frames into blocks on the host's time line. configure makes the decoder and the
 * placer, and until it has, play drops what it is given. play decodes a frame, pairs the samples
 * with the oldest pending capture time, adds the pictures' hold and lets the placer decide on cuts
 * or silence before the stage gets the block.
 */
#include "camera/sound_path.hpp"

#include "base/lib.hpp"

#include <algorithm>
#include <climits>

namespace obs_camera_plugin::camera {
namespace {

constexpr std::uint32_t default_rate = 48'000;
// A decoder that gives nothing back for this many blocks has dropped the
// oldest: their capture times are forgotten.
constexpr std::size_t most_pending = 5;

} // namespace

// Placements count frames, samples count single floats: a drop of 10 in stereo skips 20 floats, at
// most the whole block. The result points into `samples` or `scratch` and lasts as long as they
// stay unchanged.
std::span<const float> apply(const camera_protocol::Placement& placement,
                             std::span<const float> samples, std::uint32_t channels,
                             std::vector<float>& scratch) {
    if (channels == 0) {
        return {};
    }
    std::size_t skip = std::min<std::size_t>(placement.drop * channels, samples.size());
    std::span<const float> kept = samples.subspan(skip);
    if (placement.silence > 0) {
        scratch.assign(placement.silence * channels, 0.0f);
        scratch.insert(scratch.end(), kept.begin(), kept.end());
        kept = scratch;
    }
    return kept;
}

std::uint64_t sound_timestamp_ns(std::uint64_t capture_us, std::int64_t hold_us) {
    std::int64_t at_us = static_cast<std::int64_t>(capture_us) + hold_us;
    // The largest time whose nanoseconds still fit a signed 64-bit number. A capture at 2'000 with
    // a hold of 500 gives 2'500'000.
    constexpr std::int64_t most_us = (INT64_MAX - 7) / 1000;
    if (at_us <= 0 || at_us > most_us) {
        return 0;
    }
    std::uint64_t ns = static_cast<std::uint64_t>(at_us) * 1000;
    return ns < 8 ? 0 : ns;
}

void SoundPath::restart_placer() {
    placer_.emplace(sample_rate_ != 0 ? sample_rate_ : default_rate);
}

void SoundPath::configure(const camera_protocol::wire::StreamConfig& config, bool wanted) {
    decoder_.reset();
    pending_.clear();
    last_decode_error_.clear();
    if (!wanted || !config.sound) {
        return;
    }
    auto made = decode::SoundDecoder::create(*config.sound);
    if (made) {
        decoder_.emplace(std::move(made).value());
        channels_ = config.sound->channels;
        sample_rate_ = config.sound->sample_rate;
        restart_placer();
    } else if (made.error() != last_error_) {
        stage_.host().log(log_error, name_ + ": " + made.error());
        last_error_ = made.error();
    }
}

void SoundPath::play(const camera_protocol::wire::Frame& frame,
                     std::optional<std::int64_t> hold_us) {
    if (!decoder_ || !hold_us || !placer_) {
        return;
    }
    // Queued before decoding, as the decoder may hold a block back and return its samples on a
    // later call.
    pending_.push_back(frame.capture_us);
    auto samples = decoder_->decode(frame.data);
    if (!samples) {
        // Once per stream configuration, as a stream whose every packet
        // fails would otherwise write a line for each.
        if (samples.error() != last_decode_error_) {
            stage_.host().log(log_error, name_ + ": " + samples.error());
            last_decode_error_ = samples.error();
        }
        // After a failure the pending times can no longer be matched to samples, and placing
        // starts afresh.
        restart_placer();
        pending_.clear();
        return;
    }
    if (channels_ == 0 || samples->size() < channels_) {
        if (pending_.size() >= most_pending) {
            pending_.pop_front();
        }
        return;
    }
    std::uint64_t capture = pending_.front();
    pending_.pop_front();
    auto placement =
        placer_->place(sound_timestamp_ns(capture, *hold_us), samples->size() / channels_);
    if (!placement) {
        return;
    }
    std::span<const float> kept = apply(*placement, *samples, channels_, scratch_);
    if (!kept.empty()) {
        stage_.play(SoundBlock{kept, channels_, sample_rate_, placement->start_ns});
    }
}

} // namespace obs_camera_plugin::camera
