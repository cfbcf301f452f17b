// The decoder configuration record (avcC for H.264, hvcC for HEVC) a stream
// setup carries, built from the parameter sets the encoder emits.
#pragma once

#include "encode/libavcodec/nal_units.hpp"

#include <optional>

namespace obs_camera_plugin::encode::libavcodec {

// From an Annex B stream holding at least one SPS and one PPS (other units
// are passed over); none when they are missing or do not fit the record.
// 4-byte NAL unit lengths.
std::optional<std::vector<std::uint8_t>> avcc_record(ByteSpan annex_b);

// The same for HEVC, which also needs a VPS.
std::optional<std::vector<std::uint8_t>> hvcc_record(ByteSpan annex_b);

} // namespace obs_camera_plugin::encode::libavcodec
