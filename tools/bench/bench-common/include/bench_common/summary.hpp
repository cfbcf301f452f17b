// Order statistics of a set of measurements, as every results table prints them.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace bench_common {

struct Summary {
    std::size_t count = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// Median, 95th percentile (nearest rank) and largest value; none for no values.
std::optional<Summary> summarize(std::vector<double> values);

// The median alone; none for no values.
std::optional<double> median(std::vector<double> values);

} // namespace bench_common
