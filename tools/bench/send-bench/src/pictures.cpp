/*
 * Builds the synthetic stream from a seed. Key frames have one fixed size, and each group's delta
 * pictures share what is left of the group's bytes. Both the sizes and the contents are drawn from
 * one generator in picture order, so a larger count leaves the earlier pictures unchanged.
 */
#include "pictures.hpp"

#include <algorithm>
#include <numeric>
#include <random>

namespace send_bench {

// With the defaults, 6,000,000 / 8 / 30 gives 25,000 bytes; fps must not be zero.
std::size_t average_picture_bytes(const StreamShape& shape) {
    return shape.bit_rate / 8 / shape.fps;
}

std::size_t key_picture_bytes(const StreamShape& shape) {
    return average_picture_bytes(shape) * shape.key_ratio;
}

std::vector<Picture> make_pictures(const StreamShape& shape, std::size_t count,
                                   std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::size_t group_bytes = average_picture_bytes(shape) * shape.keyint;
    const std::size_t key_bytes = key_picture_bytes(shape);
    const std::size_t deltas = shape.keyint > 1 ? shape.keyint - 1 : 0;
    // With the defaults, 750,000 bytes a group less a key frame of 125,000 leaves 625,000 for 29
    // deltas. A key frame larger than its group leaves zero, not a wrapped unsigned value.
    const std::size_t delta_budget = group_bytes > key_bytes ? group_bytes - key_bytes : 0;

    // Delta pictures between 0.7 and 1.3 times their mean, scaled so that
    // each group of pictures carries exactly the stream's average.
    std::uniform_real_distribution<double> spread(0.7, 1.3);
    std::vector<std::size_t> delta_sizes(deltas);
    std::vector<Picture> pictures(count);
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t in_group = k % shape.keyint;
        if (in_group == 0 && deltas > 0) {
            std::vector<double> weights(deltas);
            for (double& w : weights) {
                w = spread(random);
            }
            const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
            std::size_t given = 0;
            for (std::size_t d = 0; d < deltas; ++d) {
                delta_sizes[d] = static_cast<std::size_t>(static_cast<double>(delta_budget) *
                                                          weights[d] / total);
                given += delta_sizes[d];
            }
            // Truncation leaves a few bytes over; the last delta takes them, so the group's sum
            // stays exact.
            delta_sizes.back() += delta_budget - given;
        }
        Picture& picture = pictures[k];
        picture.key_frame = in_group == 0;
        picture.bytes.resize(picture.key_frame ? key_bytes : delta_sizes[in_group - 1]);
        for (std::size_t b = 0; b + 8 <= picture.bytes.size(); b += 8) {
            const std::uint64_t word = random();
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&word), 8, &picture.bytes[b]);
        }
        // The tail after the whole words: for 21,551 bytes it starts at 21,544.
        for (std::size_t b = picture.bytes.size() & ~std::size_t{7}; b < picture.bytes.size();
             ++b) {
            picture.bytes[b] = static_cast<std::uint8_t>(byte(random));
        }
    }
    return pictures;
}

} // namespace send_bench
