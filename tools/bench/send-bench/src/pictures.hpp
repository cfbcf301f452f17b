// The synthetic stream sent in both modes: picture sizes of an encoded 1080p30
// stream at a given bit rate, filled with random bytes (the send path never
// looks at the contents).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace send_bench {

struct StreamShape {
    std::uint32_t fps = 30;
    std::uint32_t bit_rate = 6'000'000;
    std::uint32_t keyint = 30;   // pictures from one key frame to the next
    std::uint32_t key_ratio = 5; // a key frame is this many average pictures
};

struct Picture {
    std::vector<std::uint8_t> bytes;
    bool key_frame = false;
};

// Bytes of an average picture: the bit rate spread over the frame rate.
std::size_t average_picture_bytes(const StreamShape& shape);
// Bytes of a key frame.
std::size_t key_picture_bytes(const StreamShape& shape);

// `count` pictures, a key frame first and every `keyint` after it; the others
// vary in size around what keeps each group at the stream's average. The
// same seed gives the same pictures.
std::vector<Picture> make_pictures(const StreamShape& shape, std::size_t count, std::uint64_t seed);

} // namespace send_bench
