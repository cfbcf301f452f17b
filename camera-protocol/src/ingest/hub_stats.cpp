#include "camera_protocol/ingest.hpp"

#include <algorithm>
#include <limits>

namespace camera_protocol::ingest {
namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturated(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min(value, U32_MAX));
}

std::uint32_t clamped(std::int64_t value) {
    if (value < 0) {
        return 0;
    }
    return saturated(static_cast<std::uint64_t>(value));
}

// How long after `earlier` `later` is, 0 when it is not after.
std::uint64_t elapsed(std::uint64_t earlier, std::uint64_t later) {
    return later > earlier ? later - earlier : 0;
}

// The sample at 1-based position ceil(percent / 100 × n) of sorted samples,
// the position kept within 1..n. Integer arithmetic, so that 95 % of 20 is
// exactly 19.
std::int64_t at_percent(const std::vector<std::int64_t>& sorted, std::uint64_t percent) {
    const std::uint64_t n = sorted.size();
    const std::uint64_t position = std::clamp<std::uint64_t>((percent * n + 99) / 100, 1, n);
    return sorted[position - 1];
}

wire::Signal quality(std::uint64_t longest_gap, std::uint64_t missing) {
    if (missing == 0 && longest_gap <= HubStatsWindow::GOOD_GAP_US) {
        return wire::Signal::good;
    }
    if (missing == 0 && longest_gap <= HubStatsWindow::FAIR_GAP_US) {
        return wire::Signal::fair;
    }
    return wire::Signal::poor;
}

} // namespace

void HubStatsWindow::frame(const Accepted::Frame& frame) {
    if (frame.track != wire::Track::video) {
        return;
    }
    frames_ += 1;
    missing_total_ += frame.gap;
    missing_in_window_ += frame.gap;
    if (started_) {
        longest_gap_ = std::max(longest_gap_, elapsed(last_, frame.arrival_us));
    } else {
        window_start_ = frame.arrival_us;
        started_ = true;
    }
    last_ = frame.arrival_us;
    if (frame.offset_us) {
        // Wrapping on purpose: the capture time is on the camera's clock, and
        // only the signed difference means anything.
        const std::uint64_t mapped =
            frame.capture_us + static_cast<std::uint64_t>(*frame.offset_us);
        latencies_.push_back(static_cast<std::int64_t>(frame.arrival_us - mapped));
    }
}

std::optional<wire::HubStats> HubStatsWindow::tick(std::uint64_t now_us) {
    if (!started_ || now_us < window_start_ || now_us - window_start_ < MIN_WINDOW_US) {
        return std::nullopt;
    }
    // A stall that is still going on counts as a gap too.
    longest_gap_ = std::max(longest_gap_, elapsed(last_, now_us));
    window_start_ = now_us;

    std::uint32_t median = 0;
    std::uint32_t p95 = 0;
    if (!latencies_.empty()) {
        std::sort(latencies_.begin(), latencies_.end());
        median = clamped(at_percent(latencies_, 50));
        p95 = clamped(at_percent(latencies_, 95));
    }
    const wire::HubStats stats{
        frames_, saturated(missing_total_), median,
        p95,     saturated(longest_gap_),   quality(longest_gap_, missing_in_window_)};

    frames_ = 0;
    latencies_.clear();
    missing_in_window_ = 0;
    longest_gap_ = 0;
    return stats;
}

} // namespace camera_protocol::ingest
