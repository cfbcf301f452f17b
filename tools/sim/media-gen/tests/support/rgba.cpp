/*
 * Converts 8-bit 4:2:0 pictures to packed RGBA and shrinks RGBA pictures by averaging. Both
 * to_rgba overloads only gather plane pointers and row strides, and planes_to_rgba does the
 * conversion for either. Its output has rows of exactly width x 4 bytes with no padding, the
 * layout scale_down indexes by.
 */
#include "rgba.hpp"

#include <algorithm>

namespace media_gen::testing {
namespace {

std::uint8_t clamp_byte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Strides are signed and may exceed the width, so each row is addressed from its plane's start.
// One chroma sample serves a 2x2 block, so with an odd size the chroma planes must be rounded up:
// row 4 of 5 reads chroma row 2.
Rgba planes_to_rgba(std::uint32_t width, std::uint32_t height, const std::uint8_t* const planes[3],
                    const int linesizes[3]) {
    Rgba out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* y = planes[0] + std::ptrdiff_t{linesizes[0]} * row;
        const std::uint8_t* u = planes[1] + std::ptrdiff_t{linesizes[1]} * (row / 2);
        const std::uint8_t* v = planes[2] + std::ptrdiff_t{linesizes[2]} * (row / 2);
        std::uint8_t* rgba = out.pixels.data() + std::size_t{row} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Fixed point with 8 fractional bits, where the 128 added below rounds. Luma 235 gives
            // 298 * 219 = 65262, and (65262 + 128) >> 8 = 255; luma 250 would give 272, hence the
            // clamp.
            int c = 298 * (y[x] - 16);
            int d = u[x / 2] - 128;
            int e = v[x / 2] - 128;
            rgba[4 * x + 0] = clamp_byte((c + 409 * e + 128) >> 8);
            rgba[4 * x + 1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
            rgba[4 * x + 2] = clamp_byte((c + 516 * d + 128) >> 8);
            rgba[4 * x + 3] = 255;
        }
    }
    return out;
}

} // namespace

// The frame must already be 8-bit planar 4:2:0, as its format is not checked here.
Rgba to_rgba(const AVFrame& frame) {
    const std::uint8_t* const planes[3] = {frame.data[0], frame.data[1], frame.data[2]};
    return planes_to_rgba(static_cast<std::uint32_t>(frame.width),
                          static_cast<std::uint32_t>(frame.height), planes, frame.linesize);
}

Rgba to_rgba(const Picture& picture) {
    const std::uint8_t* const planes[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
    const int linesizes[3] = {static_cast<int>(picture.width),
                              static_cast<int>(picture.chroma_width()),
                              static_cast<int>(picture.chroma_width())};
    return planes_to_rgba(picture.width, picture.height, planes, linesizes);
}

Rgba scale_down(const Rgba& picture, std::uint32_t width, std::uint32_t height) {
    Rgba out;
    out.width = width;
    out.height = height;
    out.pixels.resize(std::size_t{width} * height * 4);
    for (std::uint32_t row = 0; row < height; ++row) {
        std::uint32_t from_row = row * picture.height / height;
        // Takes at least one source row, even when enlarging. Five rows shrunk to two average rows
        // 0 to 1 and 2 to 4, without gap or overlap.
        std::uint32_t to_row = std::max(from_row + 1, (row + 1) * picture.height / height);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t from_x = x * picture.width / width;
            std::uint32_t to_x = std::max(from_x + 1, (x + 1) * picture.width / width);
            for (int channel = 0; channel < 4; ++channel) {
                unsigned sum = 0;
                for (std::uint32_t r = from_row; r < to_row; ++r) {
                    for (std::uint32_t c = from_x; c < to_x; ++c) {
                        sum += picture.pixels[(std::size_t{r} * picture.width + c) * 4 + channel];
                    }
                }
                unsigned count = (to_row - from_row) * (to_x - from_x);
                // Adding half the count rounds to nearest: a sum of 42 over 4 pixels gives 11,
                // where plain division gives 10.
                out.pixels[(std::size_t{row} * width + x) * 4 + channel] =
                    static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

} // namespace media_gen::testing
