// An MPEG-TS stream of one H.264 track written over SRT by libavformat: a
// listener that waits for its caller, then takes access units as they come.
#pragma once

#include "media_gen/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct AVFormatContext;
struct AVStream;

namespace srt_sender {

using media_gen::Result;

struct TrackInfo {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t fps = 30;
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

  private:
    struct Close {
        void operator()(AVFormatContext* context) const;
    };

    explicit SrtOutput(std::unique_ptr<AVFormatContext, Close> context, AVStream* stream)
        : context_(std::move(context)), stream_(stream) {}

    std::unique_ptr<AVFormatContext, Close> context_;
    AVStream* stream_ = nullptr; // owned by the context
};

} // namespace srt_sender
