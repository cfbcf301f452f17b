// A camera's sound as the module decodes it: the sound part of a stream
// configuration (rate, channels, AudioSpecificConfig) and up to sixteen raw
// AAC packets through the real libavcodec decoder. Every packet decodes to
// whole frames of the configured channels, at most 1,024 of them.
//
// The input: the rate (32 bits), the channels (8 bits), then the
// AudioSpecificConfig and the packets, each after its 16-bit length.
#include "fuzz_support.hpp"

#include "decode/decoder.hpp"

extern "C" {
#include <libavutil/log.h>
}

namespace decode = obs_camera_plugin::decode;
namespace wire = camera_protocol::wire;

namespace {

constexpr int MAX_PACKETS = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;

    fuzz::Input input({data, size});
    wire::AacSound sound;
    sound.sample_rate = input.u32();
    sound.channels = input.u8();
    const fuzz::Bytes config = input.piece();
    sound.config.assign(config.begin(), config.end());

    auto decoder = decode::SoundDecoder::create(sound);
    if (!decoder) {
        fuzz::check(!decoder.error().empty(), "a refusal has a text");
        return 0;
    }
    for (int packet = 0; packet < MAX_PACKETS && !input.empty(); ++packet) {
        auto samples = decoder->decode(input.piece());
        if (!samples) {
            fuzz::check(!samples.error().empty(), "a failure has a text");
            continue;
        }
        fuzz::check(samples->size() % sound.channels == 0, "whole frames of every channel");
        fuzz::check(samples->size() <= std::size_t{1024} * sound.channels,
                    "at most 1,024 frames a packet");
        float sum = 0;
        for (float sample : *samples) {
            sum += sample;
        }
        (void)sum;
    }
    return 0;
}
