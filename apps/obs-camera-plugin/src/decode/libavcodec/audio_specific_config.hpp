// The AudioSpecificConfig (ISO/IEC 14496-3) of an AAC LC stream, for streams
// whose configuration arrives without one.
#pragma once

#include <cstdint>
#include <vector>

namespace obs_camera_plugin::decode::libavcodec {

// Object type 2 (AAC LC), the sampling frequency (by its table index, or
// written out in 24 bits when it has none), the channel configuration and a
// GASpecificConfig of three zero bits: 2 bytes, or 5 with a written-out rate.
std::vector<std::uint8_t> aac_lc_config(std::uint32_t sample_rate, std::uint8_t channels);

} // namespace obs_camera_plugin::decode::libavcodec
