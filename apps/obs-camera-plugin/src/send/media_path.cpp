/*
 * Passes coded pictures and sound packets to the sender, and builds the stream setup from a video
 * and an audio part. Either part may come first, and from different threads, so both are kept
 * under tracks_lock_ and the merged setup is sent again when one changes.
 */
#include "send/media_path.hpp"

#include "camera_protocol/clock.hpp"
#include "send/capture_math.hpp"

namespace obs_camera_plugin::send {

void MediaPath::video(const encode::EncodedPicture& picture,
                      camera_protocol::wire::VideoCodec codec) {
    // Decides what a later encoder failure does: once set, the session makes a new encoder instead
    // of ending.
    video_seen = true;
    {
        std::lock_guard guard(tracks_lock_);
        // The rate is compared too: an encoder restarted at 30 instead of 60 may repeat the same
        // record, yet needs a new setup.
        if (picture.record && (!tracks_.video || tracks_.video->fps != fps ||
                               tracks_.video->video_config != *picture.record)) {
            sender::StreamSetup setup;
            setup.video_config = *picture.record;
            // Every picture is scaled into the pool's frame, whatever the
            // source's own size.
            setup.width = static_cast<std::uint16_t>(send_width);
            setup.height = static_cast<std::uint16_t>(send_height);
            setup.fps = static_cast<std::uint16_t>(fps);
            setup.codec = codec;
            tracks_.video = std::move(setup);
            set_up();
        }
    }
    // Comes after the setup, so the sender has it before the first picture it describes. At 60 fps
    // the duration is 16,667 microseconds.
    sender.submit(sender::MediaItem{picture.data, picture.pts_us, camera_protocol::now_us(),
                                    static_cast<std::uint32_t>(duration_us(fps)),
                                    sender::MediaKind::video, picture.key_frame});
}

Result<void> MediaPath::sound(const encode::SoundBlock& block, std::uint32_t sample_rate,
                              std::uint32_t channels) {
    // Only the block that creates the encoder has its rate and channels used.
    if (!sound_encoder) {
        auto created = encode::SoundEncoder::create(sample_rate, channels);
        if (!created) {
            return camera_protocol::unexpected(created.error());
        }
        sound_encoder.emplace(std::move(*created));
        const auto config = sound_encoder->audio_specific_config();
        std::lock_guard guard(tracks_lock_);
        tracks_.audio = sender::AudioSetup{{config.begin(), config.end()},
                                           sound_encoder->sample_rate(),
                                           static_cast<std::uint8_t>(sound_encoder->channels())};
        set_up();
    }
    auto submit = [this](const sender::MediaItem& item) { sender.submit(item); };
    return sound_encoder->encode(block, submit);
}

Result<void> MediaPath::finish_sound() {
    if (!sound_encoder) {
        return {};
    }
    auto submit = [this](const sender::MediaItem& item) { sender.submit(item); };
    return sound_encoder->finish(submit);
}

void MediaPath::set_up() {
    // The hub learns of a stream by its video; sound alone is not one.
    if (!tracks_.video) {
        // Nothing is lost: the audio part stays in tracks_ and joins when the first video record
        // arrives.
        return;
    }
    sender::StreamSetup setup = *tracks_.video;
    setup.audio = tracks_.audio;
    sender.set_stream_setup(setup);
}

} // namespace obs_camera_plugin::send
