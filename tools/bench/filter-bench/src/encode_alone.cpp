/*
 * Prepares one second of NV12 pictures, then encodes them in a cycle and averages the CPU and wall
 * time of the encode calls alone. Making the pictures and copying them into pool slots stay
 * outside both clocks. A failure is told through the encoder text, and the averages cover just the
 * pictures that were encoded.
 */
#include "encode_alone.hpp"
#include "bench_common/cpu_time.hpp"

#include "encode/picture_pool.hpp"
#include "encode/video_encoder.hpp"
#include "media_gen/test_pattern.hpp"

#include <chrono>
#include <cstring>
#include <vector>

namespace filter_bench {
namespace {

namespace encode = obs_camera_plugin::encode;

// One second of the test source's pictures in NV12, cycled through.
struct Nv12 {
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
};

// NV12 keeps luma as it is and interleaves chroma, U at even and V at odd offsets; u and v must be
// equally long.
Nv12 nv12_of(const media_gen::Picture& picture) {
    Nv12 out;
    out.luma = picture.y;
    out.chroma.resize(picture.u.size() * 2);
    for (std::size_t i = 0; i < picture.u.size(); ++i) {
        out.chroma[2 * i] = picture.u[i];
        out.chroma[2 * i + 1] = picture.v[i];
    }
    return out;
}

void fill(const encode::PicturePlanes& planes, const Nv12& picture) {
    // Copied row by row because the pool's stride may be larger than the width, while the source
    // rows are packed.
    for (std::uint32_t row = 0; row < planes.height; ++row) {
        std::memcpy(planes.data[0] + row * planes.strides[0],
                    picture.luma.data() + std::size_t{row} * planes.width, planes.width);
    }
    // Half as many rows, but still width bytes in each: width / 2 pairs of U and V.
    for (std::uint32_t row = 0; row < planes.height / 2; ++row) {
        std::memcpy(planes.data[1] + row * planes.strides[1],
                    picture.chroma.data() + std::size_t{row} * planes.width, planes.width);
    }
}

} // namespace

std::uint64_t process_cpu_us() {
    // A clock that cannot be read counts as 0.
    return bench_common::process_cpu_ns().value_or(0) / 1'000;
}

EncodeAlone encode_alone(std::uint32_t pictures, std::uint32_t fps, std::uint32_t bitrate) {
    EncodeAlone result;
    auto pool = encode::PicturePool::create();
    auto encoder = encode::VideoEncoder::create(fps, bitrate);
    if (!pool || !encoder) {
        // encoder.error() is read only when the pool was made, so the encoder must be what failed.
        result.encoder = "not started: " + (pool ? encoder.error() : pool.error());
        return result;
    }
    result.encoder = std::string(encoder->encoder_name());
    std::vector<Nv12> second;
    for (std::uint32_t i = 0; i < fps; ++i) {
        second.push_back(nv12_of(media_gen::test_picture(
            encode::PICTURE_WIDTH, encode::PICTURE_HEIGHT, i, static_cast<std::uint16_t>(i))));
    }
    std::uint64_t cpu = 0;
    std::chrono::steady_clock::duration wall{};
    std::uint32_t done = 0;
    for (std::uint32_t i = 0; i < pictures; ++i) {
        auto slot = pool->take();
        if (!slot) {
            break;
        }
        // Filling the slot is the capture's work, not the encoder's.
        fill(pool->planes(*slot), second[i % second.size()]);
        // The clock covers the whole process, so work on the encoder's own threads counts too;
        // anything else running meanwhile would be charged to it.
        const std::uint64_t cpu_before = process_cpu_us();
        const auto wall_before = std::chrono::steady_clock::now();
        // The time is worked out from i each time, so rounding does not add up: at 30 fps picture
        // 1 is at 33333 us and picture 30 at exactly 1000000.
        auto encoded = encoder->encode(*pool, *slot, std::uint64_t{i} * 1'000'000 / fps, false,
                                       [](const encode::EncodedPicture&) {});
        wall += std::chrono::steady_clock::now() - wall_before;
        cpu += process_cpu_us() - cpu_before;
        if (!encoded) {
            result.encoder += " (stopped: " + encoded.error() + ")";
            break;
        }
        ++done;
    }
    result.pictures = done;
    if (done > 0) {
        result.cpu_us_per_picture = static_cast<double>(cpu) / done;
        result.wall_us_per_picture = std::chrono::duration<double, std::micro>(wall).count() / done;
    }
    return result;
}

} // namespace filter_bench
