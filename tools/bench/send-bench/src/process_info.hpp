// What the kernel tells about this process and the machine: CPU time, the
// load average, the processor.
#pragma once

#include "bench_common/cpu_time.hpp"
#include "bench_common/run_facts.hpp"

namespace send_bench {

using bench_common::load_average;
using bench_common::machine_description;
using bench_common::now_text;
using bench_common::process_cpu_ns;
using bench_common::say;
using bench_common::this_thread_cpu_ns;

} // namespace send_bench
