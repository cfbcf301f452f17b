// Decoded pictures as the renderer would hand them over: 8-bit RGBA, scaled.
#pragma once

#include "media_gen/ffmpeg.hpp"
#include "media_gen/picture.hpp"

#include <cstdint>
#include <vector>

namespace media_gen::testing {

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width x 4 bytes per row
};

// A video-range YUV 4:2:0 picture to full-range RGBA (Rec. 601 matrix).
Rgba to_rgba(const AVFrame& yuv420p);
Rgba to_rgba(const Picture& picture);

// Area-averaged downscaling, as a renderer's bilinear or box filter would.
Rgba scale_down(const Rgba& picture, std::uint32_t width, std::uint32_t height);

} // namespace media_gen::testing
