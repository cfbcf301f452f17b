// NAL units as encoders write them (Annex B byte streams with start codes) and
// as the camera protocol carries them (4-byte big-endian length prefixes).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace media_gen {

using ByteView = std::span<const std::uint8_t>;

// The NAL units of an Annex B byte stream, without their start codes and
// without the zero bytes that pad the end of a unit. Empty units are skipped.
std::vector<ByteView> annex_b_units(ByteView stream);

// Each unit prefixed by its length as a 4-byte big-endian number.
std::vector<std::uint8_t> length_prefixed(std::span<const ByteView> units);

// The units of a length-prefixed access unit; none when a length runs past the end.
bool split_length_prefixed(ByteView access_unit, std::vector<ByteView>& units);

// The NAL unit type: 5 bits of the first byte for H.264, 6 bits after the
// forbidden bit for HEVC. Empty units give 0xFF.
std::uint8_t h264_unit_type(ByteView unit);
std::uint8_t hevc_unit_type(ByteView unit);

// The unit's payload with the emulation-prevention bytes (00 00 03) removed.
std::vector<std::uint8_t> unescape_rbsp(ByteView unit);

} // namespace media_gen
