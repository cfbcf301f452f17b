/*
 * Measures wire::CameraMessage::decode on Frame messages encoded beforehand, once going round the
 * loop's pictures and once on a single 4 MiB message.
 */
#include "measurements.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace micro_bench {
namespace {

namespace wire = camera_protocol::wire;

using Messages = std::vector<std::vector<std::uint8_t>>;

void decode_frames(benchmark::State& state, const Messages& messages) {
    std::size_t k = 0;
    for (auto _ : state) {
        auto decoded = wire::CameraMessage::decode(messages[k]);
        const wire::Frame* frame = decoded ? decoded->get_if<wire::Frame>() : nullptr;
        if (frame == nullptr) {
            state.SkipWithError("a Frame message did not decode as a Frame");
            break;
        }
        benchmark::DoNotOptimize(frame->data.data());
        // Goes round the messages, which must not be empty: the index and the remainder both need
        // at least one.
        k = (k + 1) % messages.size();
    }
}

} // namespace

void register_frame_decoding(const Pictures& pictures) {
    // Static because the benchmarks run after this function has returned, and the lambdas capture
    // nothing and read these directly.
    static Messages loop;
    static Messages large(1);
    static std::vector<std::uint8_t> large_data;
    loop = pictures.messages;
    // The 4 MiB (4,194,304 bytes) is the whole message, head included.
    wire::encode(frame_of_size(pictures, 4u << 20, large_data), large.front());
    benchmark::RegisterBenchmark("frame decode/picture",
                                 [](benchmark::State& state) { decode_frames(state, loop); });
    benchmark::RegisterBenchmark("frame decode/4MiB",
                                 [](benchmark::State& state) { decode_frames(state, large); });
}

} // namespace micro_bench
