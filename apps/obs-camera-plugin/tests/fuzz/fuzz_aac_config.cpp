// An AudioSpecificConfig as a stream configuration carries it, and the
// AAC LC configurations this side writes for streams that come without one.
#include "fuzz_support.hpp"

#include "decode/libavcodec/audio_specific_config.hpp"

namespace libavcodec = obs_camera_plugin::decode::libavcodec;

// Feeds the input to the AudioSpecificConfig reader and bounds what comes out, then takes a rate
// and a channel number from the same bytes, writes them as an AAC LC configuration and reads that
// back. The first half covers hostile input, the second that writer and reader agree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes bytes(data, size);
    if (auto fields = libavcodec::read_aac_config(bytes)) {
        fuzz::check(fields->channel_configuration < 16, "four bits of channels");
        fuzz::check(fields->object_type < 32 + 64, "an object type of 5 or 5 + 6 bits");
        fuzz::check(fields->sample_rate < (1u << 24), "a rate of at most 24 bits");
        fuzz::check(size >= 2, "a configuration has at least two bytes");
    } else {
        // The longest form takes 11 bits of object type, 4 + 24 of rate and 4 of channels: 43
        // bits, which fit in 6 bytes but not in 5.
        fuzz::check(size < 6, "six bytes always hold the first fields");
    }

    fuzz::Input input(bytes);
    // Masked to the 24 bits the rate field can hold, as the channels are to 4; wider values could
    // not read back equal.
    const std::uint32_t rate = input.u32() & 0xFFFFFF;
    const std::uint8_t channels = input.u8() & 0x0F;
    auto written = libavcodec::aac_lc_config(rate, channels);
    auto read = libavcodec::read_aac_config(written);
    fuzz::check(read.has_value(), "a written configuration reads");
    fuzz::check(read->object_type == 2 && read->sample_rate == rate &&
                    read->channel_configuration == channels,
                "a written configuration reads as written");
    // 5 + 4 + 4 = 13 bits fit in 2 bytes; a written-out rate adds 24, and 37 bits need 5.
    fuzz::check(written.size() == (libavcodec::aac_lc_rate(rate) ? 2u : 5u),
                "2 bytes, or 5 with the rate written out");
    return 0;
}
