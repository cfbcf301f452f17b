// micro-bench: the protocol's and the module's hot pieces measured alone with
// Google Benchmark, written as markdown (see --help).
#include "inputs.hpp"
#include "measurements.hpp"
#include "report.hpp"

#include "bench_common/run_facts.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace micro_bench {
namespace {

using bench_common::load_average;
using bench_common::machine_description;
using bench_common::now_text;
using bench_common::say;

// The least length of the listing's JSON, 1,048,576 bytes; facts.listing_bytes records the real
// length of the answer.
constexpr std::size_t LISTING_BYTES = 1u << 20;

struct Options {
    std::filesystem::path out = "micro-bench-results.md";
    bool append = false;
};

std::string usage() {
    return "usage: micro-bench [options] [--benchmark_... options]\n"
           "Measures reading WebSocket messages from a loopback socket against a raw read,\n"
           "decoding a Frame message, the hand-off's take and the hub listing parser.\n"
           "\n"
           "  --out FILE      markdown results (default micro-bench-results.md)\n"
           "  --append        add to FILE instead of replacing it\n"
           "  --benchmark_filter=REGEX, --benchmark_min_time=S, ... are Google Benchmark's\n"
           "                  own (--benchmark_list_tests lists the measurements); unless\n"
           "                  given, --benchmark_repetitions=3 and\n"
           "                  --benchmark_enable_random_interleaving=true\n";
}

// Makes the inputs, registers the measurements, runs them and writes the table. Returns 1 when an
// input can't be made, a measurement failed or the file can't be written, otherwise 0.
int run(const Options& options, const std::string& command) {
    RunFacts facts;
    facts.date = now_text();
    facts.machine = machine_description();
    // Read before the encoding, whose own work could raise the load.
    facts.load_start = load_average();
    facts.command = command;
    say("encoding a second of 1080p30 H.264 pictures");
    auto pictures = encode_pictures();
    if (!pictures) {
        std::cerr << "micro-bench: " << pictures.error() << "\n";
        return 1;
    }
    facts.picture_bytes = pictures->mean_message_bytes();
    const std::string answer = listing_answer(LISTING_BYTES);
    facts.listing_bytes = answer.size();

    // RunSpecifiedBenchmarks runs only what has been registered by then, so these calls must come
    // before it.
    register_message_reading(*pictures);
    register_frame_decoding(*pictures);
    if (auto registered = register_handoff_take(*pictures); !registered) {
        std::cerr << "micro-bench: the hand-off's pictures: " << registered.error() << "\n";
        return 1;
    }
    register_listing_parse(answer);

    Collector collector;
    // The collector stands in for the console reporter and gathers the figures and failures that
    // are rendered below.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    facts.load_end = load_average();
    // Returns before the results file is opened, so a run without figures leaves an earlier file
    // as it was.
    if (collector.figures().empty()) {
        // --benchmark_list_tests, or a filter that matched nothing.
        return collector.failures().empty() ? 0 : 1;
    }

    const std::string text = render(collector.figures(), collector.failures(), facts);
    std::cout << "\n" << text;
    std::ofstream file(options.out, options.append ? std::ios::app : std::ios::trunc);
    // The blank line parts this table from the one already in the file.
    file << (options.append ? "\n" : "") << text;
    // Closing flushes what is still buffered, so the check after it also catches a write that
    // fails only then, such as on a full disk. A file that didn't open fails the same check.
    file.close();
    if (!file) {
        std::cerr << "micro-bench: could not write " << options.out << "\n";
        return 1;
    }
    std::cout << "\n"
              << (options.append ? "added to " : "written to ") << options.out.string() << "\n";
    // The table is written even when some measurements failed; the exit code tells.
    return collector.failures().empty() ? 0 : 1;
}

} // namespace
} // namespace micro_bench

// Splits the command line between Google Benchmark and this tool, then calls run. Returns 2 for an
// option that neither knows.
int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        // Looked for before Initialize, which has its own answer to --help. It counts in any
        // position, even right after --out.
        if (std::string(argv[k]) == "--help" || std::string(argv[k]) == "-h") {
            std::cout << micro_bench::usage();
            return 0;
        }
    }
    // Unless told otherwise: three repetitions, run in random order across
    // the cases so that a change in the machine's load falls on all of them.
    std::vector<std::string> given(argv, argv + argc);
    for (const char* flag :
         {"--benchmark_repetitions=3", "--benchmark_enable_random_interleaving=true"}) {
        // The part before the "=", so that a given --benchmark_repetitions=10 is found by its
        // start and the default of 3 isn't added.
        const std::string name = std::string(flag).substr(0, std::string(flag).find('='));
        bool set = false;
        for (const std::string& argument : given) {
            set = set || argument.rfind(name, 0) == 0;
        }
        if (!set) {
            given.emplace_back(flag);
        }
    }
    // The command as run, with those defaults.
    std::ostringstream command;
    command << "micro-bench";
    for (std::size_t k = 1; k < given.size(); ++k) {
        command << " " << given[k];
    }
    // Initialize wants a changeable argv, so these point into the strings of `given`, which must
    // not grow or change from here on.
    std::vector<char*> pointers;
    for (std::string& argument : given) {
        pointers.push_back(argument.data());
    }
    // Taken before the closing null is added, so the count leaves it out.
    int count = static_cast<int>(pointers.size());
    pointers.push_back(nullptr); // as argv ends
    // Google Benchmark takes its own options out of the list first.
    benchmark::Initialize(&count, pointers.data());
    micro_bench::Options options;
    // `count` is now what Initialize left, the program name included, so the words from 1 on are
    // for this tool.
    std::vector<std::string> arguments(pointers.data() + 1, pointers.data() + count);
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const std::string& name = arguments[k];
        if (name == "--append") {
            options.append = true;
        } else if (name == "--out" && k + 1 < arguments.size()) {
            // Steps over the file name so that it isn't read as an option. An --out with nothing
            // after it fails the condition above and is reported as unknown.
            options.out = arguments[++k];
        } else {
            std::cerr << "micro-bench: unknown option " << name << "\n" << micro_bench::usage();
            return 2;
        }
    }
    return micro_bench::run(options, command.str());
}
