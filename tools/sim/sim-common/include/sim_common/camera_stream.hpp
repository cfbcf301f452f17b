// A synthetic camera's stream as it goes out: its StreamConfig, then its
// pictures in real time from the picture loop and, while sound is on, its
// sound packets from the tone loop, each track numbered from 0 per epoch.
#pragma once

#include "sim_common/camera_media.hpp"

#include "camera_protocol/wire.hpp"
#include "media_gen/pacer.hpp"

#include <cstdint>
#include <optional>

namespace sim_common {

struct PacedFrame {
    camera_protocol::wire::Frame frame; // its data views the loop
    std::uint32_t index = 0;            // the unit's position in its loop
};

class CameraStream {
  public:
    // Pictures are due from `start_us`; sound is off until switched on. The
    // media must outlive the stream.
    CameraStream(const CameraMedia& media, std::uint32_t epoch, std::uint64_t start_us);

    camera_protocol::wire::StreamConfig config() const;
    std::uint32_t epoch() const { return epoch_; }

    // Goes on with another picture loop under the next epoch: both tracks'
    // numbers start again from 0 and pictures are due from `now_us`. The loop
    // must outlive the stream.
    void reconfigure(const media_gen::VideoLoop& video, std::uint64_t now_us);

    // Without a tone loop sound stays off; switched on, packets are due from
    // `now_us`, or with flash pictures from the next flash picture's due time.
    void set_sound(bool on, std::uint64_t now_us);
    bool sound_on() const { return sound_.has_value(); }

    // The next picture handed out is the loop's next key frame.
    void skip_to_key_frame() { video_.skip_to_key_frame(); }

    // When the next frame of either track falls due.
    std::uint64_t next_due_us() const;
    bool video_due(std::uint64_t now_us) const { return video_.next_due_us() <= now_us; }
    bool sound_due(std::uint64_t now_us) const { return sound_ && sound_->next_due_us() <= now_us; }

    // The next picture, captured now.
    PacedFrame next_video();
    // The next sound packet, stamped with its scheduled time so that the
    // packets lie end to end. Sound must be on.
    PacedFrame next_sound();

  private:
    PacedFrame paced_frame(media_gen::Pacer& pacer, camera_protocol::wire::Track track,
                           std::uint32_t& seq);

    const CameraMedia& media_;
    const media_gen::VideoLoop* video_loop_;
    std::uint32_t epoch_;
    media_gen::Pacer video_;
    std::optional<media_gen::Pacer> sound_;
    std::uint32_t video_seq_ = 0;
    std::uint32_t sound_seq_ = 0;
};

} // namespace sim_common
