/*
 * Sorts its own copy of the values and reads each figure from its position there. median goes
 * through summarize, so both treat an empty set alike.
 */
#include "bench_common/summary.hpp"

#include <algorithm>
#include <cmath>

namespace bench_common {
namespace {

// Nearest rank: the smallest value with at least `fraction` of all at or below it.
double rank(const std::vector<double>& sorted, double fraction) {
    // Ten values at 0.95 give 9.5, so k is 10 and index 9, the largest. The set must not be empty.
    auto k = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(k, 1, sorted.size()) - 1];
}

} // namespace

std::optional<Summary> summarize(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    Summary summary;
    summary.count = values.size();
    const std::size_t n = values.size();
    // Four values average indexes 1 and 2; five take index 2.
    summary.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    summary.p95 = rank(values, 0.95);
    summary.max = values.back();
    return summary;
}

std::optional<double> median(std::vector<double> values) {
    auto summary = summarize(std::move(values));
    if (!summary) {
        return std::nullopt;
    }
    return summary->median;
}

} // namespace bench_common
