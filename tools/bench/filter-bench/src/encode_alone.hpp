// The reference for the send filter's cost: the module's own video encoder
// (libx264 here) encoding the test source's pictures, already in NV12, with
// nothing else running.
#pragma once

#include <cstdint>
#include <string>

namespace filter_bench {

struct EncodeAlone {
    std::uint32_t pictures = 0;
    double cpu_us_per_picture = 0;
    double wall_us_per_picture = 0;
    std::string encoder;
};

// Encodes `pictures` 1920x1080 pictures at `fps` and `bitrate`; an error text
// in `encoder` when the encoder would not start.
EncodeAlone encode_alone(std::uint32_t pictures, std::uint32_t fps, std::uint32_t bitrate);

// CPU time of the whole process so far, microseconds.
std::uint64_t process_cpu_us();

} // namespace filter_bench
