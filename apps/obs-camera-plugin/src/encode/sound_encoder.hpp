// AAC LC encoding of the captured sound at 128 kbit/s, timed on the protocol
// clock (see SoundTimeline). Each platform supplies the definitions in its own
// directory (encode/libavcodec here); callers see only this interface.
#pragma once

#include "base/result.hpp"
#include "camera_protocol/sender.hpp"
#include "encode/borrowed_callback.hpp"
#include "encode/sound_queue.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace obs_camera_plugin::encode {

using camera_protocol::sender::MediaItem;
using SubmitSound = BorrowedCallback<MediaItem>;

// A sound encoder for one rate and channel count, used by one thread.
class SoundEncoder {
  public:
    struct Session; // the platform's encoder state

    static constexpr std::uint32_t BITRATE = 128'000;
    // The most frames one block may bring (a second at 64 kHz); hosts hand
    // over far fewer.
    static constexpr std::uint32_t MAX_BLOCK_FRAMES = 65'536;

    // Errors: "sound at {rate} Hz is not sent" (no AudioSpecificConfig for
    // it), "no AAC encoder ({status})".
    static Result<SoundEncoder> create(std::uint32_t sample_rate, std::uint32_t channels);

    SoundEncoder(SoundEncoder&&) noexcept;
    SoundEncoder& operator=(SoundEncoder&&) noexcept;
    ~SoundEncoder();

    std::array<std::uint8_t, 2> audio_specific_config() const;
    std::uint32_t sample_rate() const;
    std::uint32_t channels() const;
    // The frames of silence the encoder puts before the first sample.
    std::uint32_t priming() const;

    // Encodes one block and calls submit(MediaItem) for every packet that
    // comes out (sound, not key; the payload valid during the call). A block
    // whose capture time does not continue the current run finishes that run
    // first. Errors: "AAC encoding failed ({status})"; a block whose samples
    // are not frames x channels, or more than MAX_BLOCK_FRAMES, is refused
    // with EINVAL's status.
    Result<void> encode(const SoundBlock& block, SubmitSound submit);

    // Encodes what is still buffered (padded with silence) and submits the
    // run's last packets; the next block starts a new run.
    Result<void> finish(SubmitSound submit);

  private:
    explicit SoundEncoder(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
};

} // namespace obs_camera_plugin::encode
