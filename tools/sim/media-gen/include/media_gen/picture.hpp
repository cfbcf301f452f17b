// An 8-bit planar YUV 4:2:0 picture in video range, the form the encoders take.
#pragma once

#include <cstdint>
#include <vector>

namespace media_gen {

struct Picture {
    std::uint32_t width = 0;     // even
    std::uint32_t height = 0;    // even
    std::vector<std::uint8_t> y; // width x height
    std::vector<std::uint8_t> u; // width/2 x height/2
    std::vector<std::uint8_t> v; // width/2 x height/2

    // A black picture; odd sizes are rounded down to even.
    static Picture black(std::uint32_t width, std::uint32_t height);

    std::uint32_t chroma_width() const { return width / 2; }
    std::uint32_t chroma_height() const { return height / 2; }
};

// Video-range levels.
inline constexpr std::uint8_t LUMA_BLACK = 16;
inline constexpr std::uint8_t LUMA_WHITE = 235;
inline constexpr std::uint8_t CHROMA_GREY = 128;

} // namespace media_gen
