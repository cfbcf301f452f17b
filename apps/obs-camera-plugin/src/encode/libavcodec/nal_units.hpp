// NAL units as the encoders emit them (Annex B: each after a 00 00 01 or
// 00 00 00 01 start code) and as the stream carries them (each after its
// 4-byte big-endian length).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace obs_camera_plugin::encode::libavcodec {

using ByteSpan = std::span<const std::uint8_t>;

// The units between the start codes, without trailing zero bytes; bytes
// before the first start code are not a unit.
std::vector<ByteSpan> annex_b_units(ByteSpan stream);

// Appends the unit after its 4-byte big-endian length.
void append_length_prefixed(std::vector<std::uint8_t>& out, ByteSpan unit);

// The unit type from the first byte (H.264) or the two-byte header (HEVC);
// 0xFF for an empty unit, or an HEVC unit shorter than its header.
std::uint8_t h264_unit_type(ByteSpan unit);
std::uint8_t hevc_unit_type(ByteSpan unit);

// The unit without its emulation prevention bytes (the 03 of 00 00 03).
std::vector<std::uint8_t> unescape(ByteSpan unit);

} // namespace obs_camera_plugin::encode::libavcodec
