// The benches' shared core under this program's names: run facts, CPU time
// and order statistics.
#pragma once

#include "bench_common/cpu_time.hpp"
#include "bench_common/run_facts.hpp"
#include "bench_common/summary.hpp"

namespace playback_bench {

using bench_common::load_average;
using bench_common::machine_description;
using bench_common::median;
using bench_common::now_text;
using bench_common::process_cpu_ns;
using bench_common::say;
using bench_common::summarize;
using bench_common::Summary;
using bench_common::this_thread_cpu_ns;
using bench_common::thread_cpu_ns;

} // namespace playback_bench
