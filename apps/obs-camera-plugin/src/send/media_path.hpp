// One sending session's media path: the sender to the hub, the picture pool
// the graphics thread fills, the encoders, and what the stream setup is made
// of. Owned by the session thread.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/sender.hpp"
#include "encode/picture_pool.hpp"
#include "encode/sound_encoder.hpp"
#include "encode/video_encoder.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace obs_camera_plugin::send {

namespace sender = camera_protocol::sender;

// The OBS source as last told to the hub.
struct SourceShape {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t showing = 0;
};

// What the stream setup is made of, as the encoders reported it.
struct Tracks {
    std::optional<sender::StreamSetup> video; // without its audio part
    std::optional<sender::AudioSetup> audio;
};

class MediaPath {
  public:
    explicit MediaPath(sender::Sender started) : sender(std::move(started)) {}
    MediaPath(const MediaPath&) = delete;
    MediaPath& operator=(const MediaPath&) = delete;

    // A coded picture from the video encoder: a new record changes the
    // stream setup; the picture goes to the hub.
    void video(const encode::EncodedPicture& picture, camera_protocol::wire::VideoCodec codec);
    // Encodes one block of sound and submits its packets; the first block
    // starts the sound encoder, whose setup joins the stream setup. Errors are
    // the sound encoder's.
    Result<void> sound(const encode::SoundBlock& block, std::uint32_t sample_rate,
                       std::uint32_t channels);
    // Submits what the sound encoder still holds; nothing without one.
    Result<void> finish_sound();

    sender::Sender sender;
    std::shared_ptr<encode::PicturePool> pool; // none until the hub wants pictures
    std::optional<encode::VideoEncoder> video_encoder;
    std::optional<encode::SoundEncoder> sound_encoder;
    bool sound_stopped = false; // sound failed once: none for this session
    std::optional<SourceShape> source;
    std::uint32_t fps = 0; // the running video encoder's rate

    // Written from wherever an encoder hands out its pictures (a hardware
    // encoder may do so on a thread of its own), read and cleared by the
    // session thread.
    std::atomic<bool> video_seen{false};     // the encoder produced a picture
    std::atomic<bool> encoder_failed{false}; // the encoder stopped on its own

  private:
    // Sends the setup once the video part is known. tracks_lock_ held.
    void set_up();

    std::mutex tracks_lock_;
    Tracks tracks_;
};

} // namespace obs_camera_plugin::send
