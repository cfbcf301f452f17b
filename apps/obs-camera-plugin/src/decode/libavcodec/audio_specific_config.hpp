// The AudioSpecificConfig (ISO/IEC 14496-3) of an AAC LC stream, for streams
// whose configuration arrives without one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace obs_camera_plugin::decode::libavcodec {

// Object type 2 (AAC LC), the sampling frequency (by its table index, or
// written out in 24 bits when it has none), the channel configuration and a
// GASpecificConfig of three zero bits: 2 bytes, or 5 with a written-out rate.
std::vector<std::uint8_t> aac_lc_config(std::uint32_t sample_rate, std::uint8_t channels);

// The first fields of an AudioSpecificConfig; none when it is too short.
struct AacConfigFields {
    std::uint32_t object_type = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channel_configuration = 0;
};
std::optional<AacConfigFields> read_aac_config(std::span<const std::uint8_t> config);

// Whether AAC LC has a sampling-frequency index for the rate (7,350 Hz to
// 96 kHz); other rates are not played.
bool aac_lc_rate(std::uint32_t sample_rate);

} // namespace obs_camera_plugin::decode::libavcodec
