// An MPEG-TS stream of one H.264 or HEVC track, and an AAC track when the camera has
// sound, written over SRT by libavformat: a listener that waits for its
// caller, then takes access units as they come.
#pragma once

#include "media_gen/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

namespace srt_sender {

using media_gen::Result;

struct SoundInfo {
    std::uint32_t sample_rate = 48000;
    std::uint8_t channels = 2;
    std::vector<std::uint8_t> audio_specific_config;
};

struct TrackInfo {
    bool hevc = false; // H.264 otherwise
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t fps = 30;
    std::optional<SoundInfo> sound;
};

class SrtOutput {
  public:
    // Listens at `url` (srt://...?mode=listener) until a caller connects, then
    // writes the stream's header. Fails when `stop` is set meanwhile.
    static Result<SrtOutput> accept(const std::string& url, const TrackInfo& track,
                                    const std::atomic<bool>& stop);

    // Sends one access unit in Annex B form, presented at `pts_us` (any
    // increasing clock), and flushes it onto the connection at once. Fails
    // when the caller has gone.
    Result<bool> write(std::span<const std::uint8_t> annex_b, std::uint64_t pts_us, bool key_frame);
    // Sends one raw AAC packet (the muxer adds its ADTS header), presented at
    // `pts_us` on the pictures' clock. Fails without a sound track.
    Result<bool> write_sound(std::span<const std::uint8_t> aac, std::uint64_t pts_us);

  private:
    struct Close {
        void operator()(AVFormatContext* context) const;
    };

    SrtOutput(std::unique_ptr<AVFormatContext, Close> context, AVStream* stream, AVStream* sound)
        : context_(std::move(context)), stream_(stream), sound_(sound) {}

    Result<bool> send(AVStream* stream, std::span<const std::uint8_t> data, std::uint64_t pts_us,
                      bool key_frame, const char* what);

    std::unique_ptr<AVFormatContext, Close> context_;
    AVStream* stream_ = nullptr; // owned by the context
    AVStream* sound_ = nullptr;  // owned by the context; none without sound
};

} // namespace srt_sender
