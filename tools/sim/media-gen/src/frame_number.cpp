#include "media_gen/frame_number.hpp"

#include <algorithm>

namespace media_gen {
namespace {

// Block i spans columns [i x width / 16, (i + 1) x width / 16).
std::uint32_t block_left(std::uint32_t width, std::uint32_t bit) {
    return static_cast<std::uint32_t>(std::uint64_t{width} * bit / FRAME_NUMBER_BITS);
}

// Grey levels after decoding and conversion to RGB: white blocks come out near
// 255 and black ones near 0; anything in between is not a block.
constexpr int ONE_AT_LEAST = 160;
constexpr int ZERO_AT_MOST = 96;
// No single sample of a clear block may cross the middle.
constexpr int MIDDLE = 128;

int grey(const std::uint8_t* pixel) {
    // Rec. 601 weights; the red and blue weights are close enough that BGRA reads alike.
    return (299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2] + 500) / 1000;
}

} // namespace

std::uint32_t frame_number_band_height(std::uint32_t height) {
    return ((height + 7) / 8 + 1) & ~1u;
}

void burn_frame_number(Picture& picture, std::uint16_t number) {
    const std::uint32_t band = std::min(frame_number_band_height(picture.height), picture.height);
    for (std::uint32_t bit = 0; bit < FRAME_NUMBER_BITS; ++bit) {
        bool one = (number >> (FRAME_NUMBER_BITS - 1 - bit)) & 1u;
        std::uint32_t left = block_left(picture.width, bit);
        std::uint32_t right = block_left(picture.width, bit + 1);
        for (std::uint32_t row = 0; row < band; ++row) {
            std::uint8_t* line = picture.y.data() + std::size_t{row} * picture.width;
            std::fill(line + left, line + right, one ? LUMA_WHITE : LUMA_BLACK);
        }
    }
    const std::uint32_t chroma_width = picture.chroma_width();
    for (std::uint32_t row = 0; row < band / 2; ++row) {
        std::fill_n(picture.u.begin() + std::ptrdiff_t{row} * chroma_width, chroma_width,
                    CHROMA_GREY);
        std::fill_n(picture.v.begin() + std::ptrdiff_t{row} * chroma_width, chroma_width,
                    CHROMA_GREY);
    }
}

std::optional<std::uint16_t> read_frame_number(std::span<const std::uint8_t> rgba,
                                               std::uint32_t width, std::uint32_t height,
                                               std::size_t stride_bytes) {
    if (stride_bytes == 0) {
        stride_bytes = std::size_t{width} * 4;
    }
    if (width < FRAME_NUMBER_BITS || height < 8 || stride_bytes < std::size_t{width} * 4 ||
        rgba.size() < stride_bytes * (height - 1) + std::size_t{width} * 4) {
        return std::nullopt;
    }
    // The middle half of each block in both directions: far from the edges
    // that scaling and chroma subsampling blur.
    const std::uint32_t band = std::max<std::uint32_t>(height / 8, 1);
    const std::uint32_t row_from = band / 4;
    const std::uint32_t row_to = std::max(row_from + 1, band - band / 4);
    std::uint16_t number = 0;
    for (std::uint32_t bit = 0; bit < FRAME_NUMBER_BITS; ++bit) {
        std::uint32_t left = block_left(width, bit);
        std::uint32_t right = block_left(width, bit + 1);
        std::uint32_t quarter = (right - left) / 4;
        std::uint32_t column_from = left + quarter;
        std::uint32_t column_to = std::max(column_from + 1, right - quarter);
        long sum = 0;
        long count = 0;
        int lowest = 255;
        int highest = 0;
        for (std::uint32_t row = row_from; row < row_to; ++row) {
            const std::uint8_t* line = rgba.data() + stride_bytes * row;
            for (std::uint32_t x = column_from; x < column_to; ++x) {
                int level = grey(line + std::size_t{x} * 4);
                sum += level;
                ++count;
                lowest = std::min(lowest, level);
                highest = std::max(highest, level);
            }
        }
        int mean = static_cast<int>(sum / count);
        bool one;
        if (mean >= ONE_AT_LEAST && lowest >= MIDDLE) {
            one = true;
        } else if (mean <= ZERO_AT_MOST && highest <= MIDDLE) {
            one = false;
        } else {
            return std::nullopt;
        }
        number = static_cast<std::uint16_t>((number << 1) | (one ? 1u : 0u));
    }
    return number;
}

} // namespace media_gen
