/*
 * Packs a sample rate and a channel count into two bytes, using the rate's position in a table as
 * its code; a rate or channel count outside the supported set gives no value.
 */
#include "encode/audio_specific_config.hpp"

namespace obs_camera_plugin::encode {
namespace {

// The order matters, since the position itself is written out.
constexpr std::array<std::uint32_t, 13> SAMPLING_FREQUENCIES{
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr std::uint32_t AAC_LC = 2;

} // namespace

std::optional<std::array<std::uint8_t, 2>> audio_specific_config(std::uint32_t sample_rate,
                                                                 std::uint32_t channels) {
    if (channels < 1 || channels > 7) {
        return std::nullopt;
    }
    for (std::uint32_t index = 0; index < SAMPLING_FREQUENCIES.size(); ++index) {
        if (SAMPLING_FREQUENCIES[index] == sample_rate) {
            // The three low bits (frame length 1024, no core coder, no
            // extension) stay zero.
            const std::uint32_t bits = (AAC_LC << 11) | (index << 7) | (channels << 3);
            // For 48000 Hz stereo the index is 3: 0x1000 | 0x180 | 0x10 = 0x1190, sent as 0x11,
            // 0x90.
            return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(bits >> 8),
                                               static_cast<std::uint8_t>(bits)};
        }
    }
    return std::nullopt;
}

} // namespace obs_camera_plugin::encode
