// A camera's video as the module decodes it: a stream configuration (codec,
// size and avcC/hvcC record) and up to eight access units through the real
// libavcodec decoder. Every picture handed out has the configured size and
// planes that can be read to their last byte.
//
// The input: a codec byte, width and height (16 bits each), then the record
// and the access units, each after its 16-bit length.
#include "fuzz_support.hpp"

#include "decode/decoder.hpp"

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
}

namespace decode = obs_camera_plugin::decode;
namespace wire = camera_protocol::wire;

namespace {

constexpr int MAX_ACCESS_UNITS = 8;

void read_planes(const decode::Planes& planes, const wire::StreamConfig& config) {
    fuzz::check(planes.width == config.width && planes.height == config.height,
                "a picture has the configured size");
    unsigned sum = 0;
    for (std::size_t plane = 0; plane < planes.plane_count(); ++plane) {
        const bool luma = plane == 0;
        const std::size_t rows = luma ? planes.height : (planes.height + 1) / 2;
        std::size_t row_bytes = luma ? planes.width : (planes.width + 1) / 2;
        if (planes.format == decode::PixelFormat::nv12 && !luma) {
            row_bytes *= 2;
        }
        fuzz::check(planes.data[plane] != nullptr && planes.strides[plane] >= row_bytes,
                    "a plane holds its rows");
        const std::uint8_t* last_row = planes.data[plane] + planes.strides[plane] * (rows - 1);
        sum += planes.data[plane][0] + last_row[row_bytes - 1];
    }
    (void)sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        // Software decoding on every machine, so that an input behaves the
        // same everywhere: the decoder's hardware device fails to open
        // without a VA-API driver.
        ::setenv("LIBVA_DRIVER_NAME", "none", 1);
        return true;
    }();
    (void)quiet;

    fuzz::Input input({data, size});
    wire::StreamConfig config;
    config.codec = input.u8() % 2 == 0 ? wire::VideoCodec::h264 : wire::VideoCodec::hevc;
    config.width = input.u16();
    config.height = input.u16();
    config.fps = 30;
    const fuzz::Bytes record = input.piece();
    config.record.assign(record.begin(), record.end());

    auto decoder = decode::Decoder::create(config);
    if (!decoder) {
        fuzz::check(!decoder.error().empty(), "a refusal has a text");
        return 0;
    }
    for (int unit = 0; unit < MAX_ACCESS_UNITS && !input.empty(); ++unit) {
        auto picture = decoder->decode(input.piece());
        if (!picture) {
            fuzz::check(!picture.error().empty(), "a failure has a text");
            continue;
        }
        if (*picture) {
            (**picture).with_planes(
                [&](const decode::Planes& planes) { read_planes(planes, config); });
        }
    }
    return 0;
}
