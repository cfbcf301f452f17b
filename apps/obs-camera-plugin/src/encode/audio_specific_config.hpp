// The two-byte AudioSpecificConfig the stream setup carries for the sound we
// send: AAC LC at one of the table rates.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace obs_camera_plugin::encode {

// (2 << 11) | (rate index << 7) | (channels << 3), big-endian. None when the
// rate has no table index (a written-out rate would make the config longer
// than the receivers expect) or the channels are not 1-7.
std::optional<std::array<std::uint8_t, 2>> audio_specific_config(std::uint32_t sample_rate,
                                                                 std::uint32_t channels);

} // namespace obs_camera_plugin::encode
