// The capture's conversion of read-back BGRA pictures into the pool's NV12
// (BT.709, limited range).
#include "encode/picture_pool.hpp"
#include "obs/send_capture.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace obs_camera_plugin::send {
namespace {

struct Converted {
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
};

// A 4x2 picture: its left half one colour, its right half another.
Converted convert(std::array<std::uint8_t, 3> left_rgb, std::array<std::uint8_t, 3> right_rgb) {
    constexpr std::uint32_t width = 4;
    constexpr std::uint32_t height = 2;
    constexpr std::size_t stride = width * 4 + 8; // rows padded, as a mapped surface may be
    std::vector<std::uint8_t> bgra(stride * height, 0xee);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto& rgb = x < width / 2 ? left_rgb : right_rgb;
            std::uint8_t* pixel = bgra.data() + y * stride + x * 4;
            pixel[0] = rgb[2];
            pixel[1] = rgb[1];
            pixel[2] = rgb[0];
            pixel[3] = 255;
        }
    }
    Converted out;
    out.luma.assign(width * height, 0);
    out.chroma.assign(width * height / 2, 0);
    encode::PicturePlanes planes;
    planes.width = width;
    planes.height = height;
    planes.data = {out.luma.data(), out.chroma.data()};
    planes.strides = {width, width};
    bgra_to_nv12(bgra.data(), stride, planes);
    return out;
}

TEST(BgraToNv12, BlackAndWhiteAtTheEndsOfTheLimitedRange) {
    Converted out = convert({0, 0, 0}, {255, 255, 255});
    EXPECT_EQ(out.luma, (std::vector<std::uint8_t>{16, 16, 235, 235, 16, 16, 235, 235}));
    EXPECT_EQ(out.chroma, (std::vector<std::uint8_t>{128, 128, 128, 128}));
}

TEST(BgraToNv12, PrimariesFollowBt709) {
    // Red, then blue: Y, Cb, Cr of BT.709 limited range, rounded.
    Converted out = convert({255, 0, 0}, {0, 0, 255});
    EXPECT_EQ(out.luma, (std::vector<std::uint8_t>{63, 63, 32, 32, 63, 63, 32, 32}));
    EXPECT_EQ(out.chroma, (std::vector<std::uint8_t>{102, 240, 240, 118}));
}

} // namespace
} // namespace obs_camera_plugin::send
