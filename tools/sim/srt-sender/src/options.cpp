#include "options.hpp"

#include <optional>

namespace srt_sender {
namespace {

using sim_common::Argument;
using sim_common::failure;

// Inclusive: 10000 is accepted and 10001 refused.
constexpr std::uint32_t LONGEST_LATENCY_MS = 10'000;

std::string url(std::uint16_t port, std::uint32_t latency_ms, const char* mode) {
    // Widened to 64 bits before multiplying, as 32 bits would overflow above 4,294,967 ms and the
    // range is not checked here. 120 ms comes out as latency=120000.
    return "srt://127.0.0.1:" + std::to_string(port) + "?mode=" + mode +
           "&latency=" + std::to_string(std::uint64_t{latency_ms} * 1000);
}

} // namespace

Result<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    // Optional while reading, so that a missing camera and a repeated one can both be told from a
    // default CameraSetup.
    std::optional<sim_common::CameraSetup> camera;
    auto read = sim_common::read_arguments(
        arguments, [](std::string_view name) { return name == "--help"; },
        [&](const Argument& argument) -> Result<bool> {
            if (argument.name == "--camera") {
                if (camera) {
                    return failure("one --camera only");
                }
                return sim_common::store(camera, sim_common::parse_camera(argument.value));
            }
            if (argument.name == "--latency-ms") {
                return sim_common::store(
                    options.latency_ms, sim_common::number<std::uint32_t>(
                                            "--latency-ms", argument.value, 0, LONGEST_LATENCY_MS));
            }
            return sim_common::apply_simulator_option(options, argument);
        });
    if (!read) {
        return failure(std::move(read).error());
    }
    // Tested before the camera, so that --help needs no --camera beside it.
    if (options.help) {
        return options;
    }
    if (!camera) {
        return failure("--camera is required");
    }
    options.camera = std::move(*camera);
    return options;
}

std::string usage() {
    return R"(usage: srt-sender --camera FIELDS [options]
Plays one synthetic camera as an MPEG-TS stream over SRT in real time,
listening on 127.0.0.1 for one caller at a time (the next one once it leaves).
Prints "listening on 127.0.0.1:PORT" first; a player calls
srt://127.0.0.1:PORT?latency=MICROSECONDS.

  --camera FIELDS           the camera (H.264 or HEVC; its sound, when on, as AAC):
)" + sim_common::camera_usage() +
           R"(  --port N                  UDP port (default 0: a free one)
  --latency-ms MS           SRT latency asked for (default 120, SRT's own)
  --loop-seconds S          length of the pre-encoded picture loop (2)
  --capture-log FILE        a line per picture sent:
                            seq,index,capture_us,viewer,epoch,camera
                            (viewer and epoch: the caller's number, from 1)
)";
}

std::string listener_url(std::uint16_t port, std::uint32_t latency_ms) {
    return url(port, latency_ms, "listener");
}

std::string caller_url(std::uint16_t port, std::uint32_t latency_ms) {
    return url(port, latency_ms, "caller");
}

} // namespace srt_sender
