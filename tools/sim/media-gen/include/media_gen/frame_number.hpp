// A 16-bit number burned into the top of a picture as a row of black and white
// blocks, so that a picture that went through encoding, decoding, scaling and
// rendering still says which frame it was.
//
// The band is the top eighth of the picture, split into 16 blocks of equal
// width; block 0 (left) carries the most significant bit; white is 1, black 0.
#pragma once

#include "media_gen/picture.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace media_gen {

inline constexpr std::uint32_t FRAME_NUMBER_BITS = 16;

// Height of the band for a picture of `height` rows (even, so that chroma rows
// of the band are not shared with the picture below).
std::uint32_t frame_number_band_height(std::uint32_t height);

void burn_frame_number(Picture& picture, std::uint16_t number);

// Reads the number back from an 8-bit RGBA (or BGRA: only grey levels matter)
// picture of any size. `stride_bytes` 0 means width x 4. None when any block's
// centre is not clearly black or white, or when the buffer is too small.
std::optional<std::uint16_t> read_frame_number(std::span<const std::uint8_t> rgba,
                                               std::uint32_t width, std::uint32_t height,
                                               std::size_t stride_bytes = 0);

} // namespace media_gen
