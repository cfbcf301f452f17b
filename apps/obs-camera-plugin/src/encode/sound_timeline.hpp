// The times of the sound packets of one continuous run of captured sound.
// Packets are timed by counting samples from the run's first capture time,
// not by each block's own capture time, so they stay evenly spaced while the
// capture times jitter; a capture time too far from the count starts a new
// run.
#pragma once

#include <cstdint>

namespace obs_camera_plugin::encode {

class SoundTimeline {
  public:
    // How far a block's capture time may be from where the count puts it.
    static constexpr std::uint64_t TOLERANCE_US = 100'000;
    static constexpr std::uint64_t FRAMES_PER_PACKET = 1024;

    // `priming`: the frames of silence the encoder puts before the first
    // sample, which make its first packets start before the run.
    SoundTimeline(std::uint32_t sample_rate, std::uint32_t priming);

    bool started() const { return started_; }
    // Whether a block captured at `capture_us` continues the current run.
    bool continues(std::uint64_t capture_us) const;
    // Adds a continuing block's frames to the run.
    void extend(std::uint32_t frames);
    // Starts a new run with its first block.
    void restart(std::uint64_t capture_us, std::uint32_t frames);
    // No run until the next restart.
    void stop() { started_ = false; }

    // The presentation time of the run's next packet (never below 0); each
    // call counts one more packet.
    std::uint64_t next_packet_pts();
    // Every packet's duration: 1024 frames, rounded to the nearest µs.
    std::uint32_t packet_duration_us() const;

  private:
    std::uint64_t frames_to_us(std::uint64_t frames) const;

    std::uint32_t sample_rate_;
    std::uint32_t priming_;
    bool started_ = false;
    std::uint64_t start_us_ = 0;
    std::uint64_t frames_in_ = 0;
    std::uint64_t packets_out_ = 0;
};

} // namespace obs_camera_plugin::encode
