// NAL units as encoders write them (Annex B: each after a 00 00 01 or
// 00 00 00 01 start code) and as the camera protocol carries them (each after
// its 4-byte big-endian length).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace camera_protocol::nal {

using ByteView = std::span<const std::uint8_t>;

// The units between the start codes, without the zero bytes that pad the end
// of a unit or belong to a four-byte start code. Bytes before the first start
// code are not a unit, and empty units are skipped.
std::vector<ByteView> annex_b_units(ByteView stream);

// Appends the unit after its 4-byte big-endian length. Units come from
// encoder packets, whose sizes are ints, so the length always fits.
void append_length_prefixed(std::vector<std::uint8_t>& out, ByteView unit);

// Each unit after its 4-byte big-endian length, in one buffer.
std::vector<std::uint8_t> length_prefixed(std::span<const ByteView> units);

// The units of a length-prefixed access unit. False, with `units` left empty,
// when a length or its prefix runs past the end.
bool split_length_prefixed(ByteView access_unit, std::vector<ByteView>& units);

// The unit type: the low 5 bits of the first byte for H.264, the 6 bits after
// the forbidden bit for HEVC. 0xFF for an empty unit, or an HEVC unit shorter
// than its 2-byte header.
std::uint8_t h264_unit_type(ByteView unit);
std::uint8_t hevc_unit_type(ByteView unit);

// The unit without its emulation-prevention bytes (the 03 of 00 00 03).
std::vector<std::uint8_t> unescape_rbsp(ByteView unit);

} // namespace camera_protocol::nal
