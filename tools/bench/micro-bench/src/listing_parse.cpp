/*
 * Measures the plugin's hub listing parser on one complete HTTP answer, parsed afresh in each
 * iteration, and reports the throughput in bytes.
 */
#include "measurements.hpp"

#include "hub/listing.hpp"

#include <benchmark/benchmark.h>

namespace micro_bench {
namespace {

void parse_answer(benchmark::State& state, const std::string& answer) {
    for (auto _ : state) {
        auto listing = obs_camera_plugin::hub::parse_listing_answer(answer);
        // An answer without cameras counts as a failure too, so that an empty parse is never timed
        // as a good one.
        if (!listing || listing->cameras.empty()) {
            state.SkipWithError("the listing answer did not parse");
            break;
        }
        benchmark::DoNotOptimize(listing->cameras.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(answer.size()));
}

} // namespace

void register_listing_parse(const std::string& answer) {
    // Keeps a copy for the benchmark, which runs after this function has returned.
    static std::string kept;
    kept = answer;
    // Whole KiB, rounded down: 1,050,000 bytes are named 1025KiB.
    const std::string name = "listing/" + std::to_string(answer.size() >> 10) + "KiB";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [](benchmark::State& state) { parse_answer(state, kept); });
}

} // namespace micro_bench
