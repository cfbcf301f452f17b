/*
 * Times AAC packets by counting frames from the start of a run, so rounding errors do not add up
 * from packet to packet. restart() begins a run, extend() counts further input, and
 * next_packet_pts() counts output.
 */
#include "encode/sound_timeline.hpp"

namespace obs_camera_plugin::encode {

SoundTimeline::SoundTimeline(std::uint32_t sample_rate, std::uint32_t priming)
    : sample_rate_(sample_rate), priming_(priming) {}

std::uint64_t SoundTimeline::frames_to_us(std::uint64_t frames) const {
    return frames * 1'000'000 / sample_rate_;
}

bool SoundTimeline::continues(std::uint64_t capture_us) const {
    if (!started_) {
        return false;
    }
    const std::uint64_t expected = start_us_ + frames_to_us(frames_in_);
    const std::uint64_t distance =
        capture_us > expected ? capture_us - expected : expected - capture_us;
    // The distance is measured from the run's start, so small deviations that keep adding up
    // eventually end the run.
    return distance <= TOLERANCE_US;
}

void SoundTimeline::extend(std::uint32_t frames) {
    frames_in_ += frames;
}

void SoundTimeline::restart(std::uint64_t capture_us, std::uint32_t frames) {
    started_ = true;
    start_us_ = capture_us;
    frames_in_ = frames;
    packets_out_ = 0;
}

std::uint64_t SoundTimeline::next_packet_pts() {
    const std::uint64_t first_frame = packets_out_ * FRAMES_PER_PACKET;
    ++packets_out_;
    if (first_frame >= priming_) {
        return start_us_ + frames_to_us(first_frame - priming_);
    }
    // Packets holding priming lie before the captured sound: 1024 frames at 48000 Hz give 21333
    // us. The result stops at 0 instead of wrapping.
    const std::uint64_t early = frames_to_us(priming_ - first_frame);
    return early < start_us_ ? start_us_ - early : 0;
}

std::uint32_t SoundTimeline::packet_duration_us() const {
    return static_cast<std::uint32_t>((sample_rate_ / 2 + FRAMES_PER_PACKET * 1'000'000) /
                                      sample_rate_);
}

} // namespace obs_camera_plugin::encode
