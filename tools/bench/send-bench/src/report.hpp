// The figures of one run: per mode, pictures and their latency and CPU cost,
// and the sender's ratios to the raw write, as markdown.
#pragma once

#include "bench_common/summary.hpp"
#include "modes.hpp"
#include "pictures.hpp"

#include <optional>
#include <string>
#include <vector>

namespace send_bench {

using bench_common::summarize;
using bench_common::Summary;

// Submit to the last byte's arrival, microseconds, one per picture received.
std::vector<double> latencies_us(const Received& received);

// The same for the pictures of `key_bytes` bytes: the planned key frames, told
// apart by size because the raw mode's prefix carries no flag.
std::vector<double> key_latencies_us(const Received& received, std::size_t key_bytes);

// CPU microseconds per picture sent; none when nothing was sent.
std::optional<double> cpu_us_per_picture(const ModeRun& run);
// The same for a part of the CPU time.
std::optional<double> cpu_us_per_picture(const ModeRun& run, std::uint64_t cpu_ns);

struct Report {
    std::string date;
    std::string machine;
    std::string load_start;
    std::string load_end;
    StreamShape shape;
    double seconds = 0; // per mode
    ModeRun sender;
    ModeRun raw;
};

std::string render(const Report& report);

} // namespace send_bench
