/*
 * Plays a camera's encoded loops as a stream of timed protocol frames. One pacer for the pictures
 * and an optional one for the sound decide which unit is next and when it is due; next_due_us
 * gives the earlier time, and next_video and next_sound hand out the frames. Epoch and sequence
 * numbers are kept here and stamped on each frame.
 */
#include "sim_common/camera_stream.hpp"

#include "camera_protocol/clock.hpp"

#include <algorithm>

namespace sim_common {

namespace wire = camera_protocol::wire;

// Keeps the address of media.video, so the media must outlive the stream. Sound is not started
// here but by set_sound.
CameraStream::CameraStream(const CameraMedia& media, std::uint32_t epoch, std::uint64_t start_us)
    : media_(media), video_loop_(&media.video), epoch_(epoch),
      video_(media.video.pictures, media.video.settings.fps, 1, start_us) {}

wire::StreamConfig CameraStream::config() const {
    wire::StreamConfig config;
    config.epoch = epoch_;
    config.codec = video_loop_->settings.codec;
    config.width = video_loop_->settings.width;
    config.height = video_loop_->settings.height;
    config.fps = video_loop_->settings.fps;
    config.record = video_loop_->record;
    if (media_.sound) {
        config.sound =
            wire::AacSound{media_.sound->settings.sample_rate, media_.sound->settings.channels,
                           media_.sound->audio_specific_config};
    }
    return config;
}

// The loop is kept by address and must outlive its use here. The new epoch restarts both sequence
// counts at 0, while a running sound pacer goes on undisturbed.
void CameraStream::reconfigure(const media_gen::VideoLoop& video, std::uint64_t now_us) {
    video_loop_ = &video;
    ++epoch_;
    video_seq_ = 0;
    sound_seq_ = 0;
    video_ = media_gen::Pacer(video.pictures, video.settings.fps, 1, now_us);
}

void CameraStream::set_sound(bool on, std::uint64_t now_us) {
    // Asking for the state it is already in changes nothing, so a repeated "on" does not restart
    // the tone loop.
    if (!media_.sound || on == sound_on()) {
        return;
    }
    if (on) {
        // With flashes, the loop's first packet (a burst's start) is due with
        // the next flash picture.
        const std::uint32_t flash_every = video_loop_->settings.flash_every;
        const std::uint64_t start_us =
            flash_every > 0 ? video_.next_due_at_multiple(flash_every) : now_us;
        sound_.emplace(media_.sound->packets, media_.sound->settings.sample_rate,
                       media_gen::AAC_FRAME_SAMPLES, start_us);
    } else {
        sound_.reset();
    }
}

std::uint64_t CameraStream::next_due_us() const {
    std::uint64_t next = video_.next_due_us();
    return sound_ ? std::min(next, sound_->next_due_us()) : next;
}

PacedFrame CameraStream::paced_frame(media_gen::Pacer& pacer, wire::Track track,
                                     std::uint32_t& seq) {
    media_gen::PacedUnit paced = pacer.hand_out();
    PacedFrame out;
    out.index = paced.index;
    out.frame.epoch = epoch_;
    out.frame.track = track;
    out.frame.key_frame = paced.unit->key_frame;
    // Numbers count up within an epoch for each track separately, through the counter that the
    // caller passes in.
    out.frame.seq = seq++;
    out.frame.capture_us = track == wire::Track::sound ? paced.due_us : paced.capture_us;
    out.frame.submitted_us = camera_protocol::now_us();
    out.frame.duration_us = pacer.duration_us();
    out.frame.data = paced.unit->data;
    return out;
}

PacedFrame CameraStream::next_video() {
    return paced_frame(video_, wire::Track::video, video_seq_);
}

PacedFrame CameraStream::next_sound() {
    // Needs the sound to be on, since sound_ is used without a check.
    return paced_frame(*sound_, wire::Track::sound, sound_seq_);
}

} // namespace sim_common
