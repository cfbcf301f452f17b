// The synthetic camera picture: a moving pattern with the frame number burned
// in at the top.
#pragma once

#include "media_gen/picture.hpp"

#include <cstdint>

namespace media_gen {

// Draws a pattern that moves with `index` (a sliding gradient, a sweeping bar
// and drifting colours) below the frame-number band, so that consecutive
// pictures differ everywhere the encoder could skip.
void draw_moving_pattern(Picture& picture, std::uint64_t index);

// White all over below the frame-number band: the flash that marks a picture
// for the sound's burst.
void draw_flash(Picture& picture);

// A new picture of the given size: the pattern for `index` and `number` burned in.
Picture test_picture(std::uint32_t width, std::uint32_t height, std::uint64_t index,
                     std::uint16_t number);

} // namespace media_gen
