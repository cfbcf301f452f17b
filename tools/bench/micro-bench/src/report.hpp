// The figures of one run: Google Benchmark's console output as it goes, and
// the runs kept for the markdown tables written at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace micro_bench {

// What one measurement gave, averaged over its iterations.
struct Figure {
    double real_ns = 0; // wall time per iteration
    double cpu_ns = 0;  // this thread's CPU time per iteration
    std::optional<double> bytes_per_second;
    std::map<std::string, double> counters;
    std::int64_t iterations = 0;
    std::int64_t repetitions = 1; // more: the figures are the medians of repetitions
};

class Collector final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Failed measurements are printed with their reason and left out here.
    const std::map<std::string, Figure>& figures() const { return figures_; }
    const std::vector<std::string>& failures() const { return failures_; }

  private:
    std::map<std::string, Figure> figures_;
    std::vector<std::string> failures_;
};

struct RunFacts {
    std::string date;
    std::string machine;
    std::string load_start;
    std::string load_end;
    std::string command;
    std::size_t picture_bytes = 0; // the mean picture message
    std::size_t listing_bytes = 0;
};

// The markdown section of the figures.
std::string render(const std::map<std::string, Figure>& figures,
                   const std::vector<std::string>& failures, const RunFacts& facts);

} // namespace micro_bench
