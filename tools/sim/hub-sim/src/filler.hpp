// Filler NAL units, which decoders skip: they make a frame's data larger
// without changing its picture.
#pragma once

#include "media_gen/video_encoder.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hub_sim {

// Appends one filler unit of `bytes` bytes in all (at least 8): the 4-byte
// big-endian length the loops' avcC and hvcC records declare, the unit header
// (H.264 type 12; HEVC type 38, two bytes), 0xFF bytes and the stop byte 0x80.
void append_filler(media_gen::VideoCodec codec, std::size_t bytes, std::vector<std::uint8_t>& out);

} // namespace hub_sim
