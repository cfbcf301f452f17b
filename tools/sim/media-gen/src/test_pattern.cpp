/*
 * Draws synthetic pictures whose content depends only on the size, the picture index and the
 * number burned in, so a run can be repeated exactly. The pattern and the flash both start below
 * the band that frame_number_band_height reserves at the top, which leaves that band as it was. A
 * full test picture starts black, gets the pattern and then its number.
 */
#include "media_gen/test_pattern.hpp"

#include "media_gen/frame_number.hpp"

#include <algorithm>

namespace media_gen {

void draw_moving_pattern(Picture& picture, std::uint64_t index) {
    const std::uint32_t width = picture.width;
    const std::uint32_t height = picture.height;
    if (width == 0 || height == 0) {
        return;
    }
    // The clamp means a picture no taller than the band gets no pattern at all, rather than rows
    // past its end.
    const std::uint32_t top = std::min(frame_number_band_height(height), height);
    // Speeds relative to the width, so the motion looks alike at every size.
    const std::uint64_t shift = index * std::max<std::uint32_t>(width / 160, 1);
    const std::uint32_t bar_width = std::max<std::uint32_t>(width / 24, 2);
    // At width 640 the bar moves 10 samples a picture and is back at the left edge after 64
    // pictures.
    const std::uint64_t bar_x = (index * std::max<std::uint32_t>(width / 64, 1)) % width;

    for (std::uint32_t row = top; row < height; ++row) {
        std::uint8_t* line = picture.y.data() + std::size_t{row} * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Adding row / 4 slants the gradient by one sample every four rows.
            std::uint64_t phase = (x + shift + row / 4) % 256;
            // A triangle wave keeps the gradient free of hard edges except the bar.
            std::uint32_t level = phase < 128 ? phase : 255 - phase;
            line[x] =
                static_cast<std::uint8_t>(LUMA_BLACK + level * (LUMA_WHITE - LUMA_BLACK) / 128);
        }
        if (bar_x < width) {
            // The bar is cut off at the right edge, not wrapped: at width 640, bar_x 630 draws 10
            // of its 26 samples.
            std::uint32_t end =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(bar_x + bar_width, width));
            std::fill(line + bar_x, line + end, LUMA_WHITE);
        }
    }
    const std::uint32_t chroma_width = picture.chroma_width();
    for (std::uint32_t row = top / 2; row < picture.chroma_height(); ++row) {
        std::uint8_t* u = picture.u.data() + std::size_t{row} * chroma_width;
        std::uint8_t* v = picture.v.data() + std::size_t{row} * chroma_width;
        for (std::uint32_t x = 0; x < chroma_width; ++x) {
            // Both chroma planes stay within 64 to 191; U drifts sideways with the index, V
            // vertically and twice as fast.
            u[x] = static_cast<std::uint8_t>(64 + (x * 128 / chroma_width + index) % 128);
            v[x] = static_cast<std::uint8_t>(
                64 + (row * 128 / picture.chroma_height() + 2 * index) % 128);
        }
    }
}

// Whitens the picture below the band and makes its colour neutral, so a number burned in earlier
// stays.
void draw_flash(Picture& picture) {
    const std::uint32_t top = std::min(frame_number_band_height(picture.height), picture.height);
    std::fill(picture.y.begin() + static_cast<std::ptrdiff_t>(std::size_t{top} * picture.width),
              picture.y.end(), LUMA_WHITE);
    const std::size_t chroma_top = std::size_t{top / 2} * picture.chroma_width();
    std::fill(picture.u.begin() + static_cast<std::ptrdiff_t>(chroma_top), picture.u.end(), 128);
    std::fill(picture.v.begin() + static_cast<std::ptrdiff_t>(chroma_top), picture.v.end(), 128);
}

Picture test_picture(std::uint32_t width, std::uint32_t height, std::uint64_t index,
                     std::uint16_t number) {
    Picture picture = Picture::black(width, height);
    draw_moving_pattern(picture, index);
    burn_frame_number(picture, number);
    return picture;
}

} // namespace media_gen
