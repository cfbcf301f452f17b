#include "camera_protocol/pacing.hpp"

#include <algorithm>
#include <limits>

namespace camera_protocol {

namespace {

constexpr std::size_t MAX_CLOCK_SAMPLES = 64;
constexpr std::uint64_t CLOCK_WINDOW_US = 30'000'000;

constexpr std::uint64_t DELAY_WINDOW_US = 2'000'000;
constexpr std::uint64_t GAP_WINDOW_US = 60'000'000;
constexpr std::int64_t MAX_STALL_FLOOR_US = 200'000;
// The margin shrinks by 5,000 µs per 1,000,000 µs of playing, i.e. 1 µs per
// 200 µs; dividing once cannot overflow and rounds the same way.
constexpr std::uint64_t DECAY_DIVISOR = 1'000'000 / 5'000;

constexpr std::uint64_t NS_PER_S = 1'000'000'000;
constexpr std::uint64_t CONTINUOUS_NS = 20'000'000;
constexpr std::uint64_t RESTART_NS = 500'000'000;

// Whether `later` lies more than `window` after `earlier`, without the
// overflow that `earlier + window < later` would risk.
bool beyond(std::uint64_t earlier, std::uint64_t later, std::uint64_t window) {
    return later > earlier && later - earlier > window;
}

// Whether `later` lies at least `window` after `earlier`.
bool reached(std::uint64_t earlier, std::uint64_t later, std::uint64_t window) {
    return later >= earlier && later - earlier >= window;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > max - b) {
        return max;
    }
    if (b < 0 && a < min - b) {
        return min;
    }
    return a + b;
}

} // namespace

std::optional<ClockSample> ClockEstimator::add(std::uint64_t sent, std::uint64_t at,
                                               std::uint64_t received) {
    if (received < sent) {
        return std::nullopt;
    }
    const std::uint64_t rtt = received - sent;
    // Wrapping on purpose: the two clocks have unrelated origins, so the
    // difference is only meaningful read as signed.
    const auto offset = static_cast<std::int64_t>(at - (sent + rtt / 2));
    const ClockSample sample{at, rtt, offset};
    samples_.push_back(sample);
    while (samples_.size() > MAX_CLOCK_SAMPLES ||
           beyond(samples_.front().at, at, CLOCK_WINDOW_US)) {
        samples_.pop_front();
    }
    return sample;
}

std::optional<std::int64_t> ClockEstimator::offset_us() const {
    if (samples_.empty()) {
        return std::nullopt;
    }
    // min_element keeps the first of equal round trips, which is the oldest.
    const auto best =
        std::min_element(samples_.begin(), samples_.end(),
                         [](const ClockSample& a, const ClockSample& b) { return a.rtt < b.rtt; });
    return best->offset;
}

void Hold::add(std::uint64_t time, std::int64_t delay) {
    samples_.push_back({time, delay});
    while (reached(samples_.front().time, time, DELAY_WINDOW_US)) {
        samples_.pop_front();
    }

    if (has_last_) {
        const std::uint64_t gap = time > last_ ? time - last_ : 0;
        while (!gaps_.empty() && gap >= gaps_.back().gap) {
            gaps_.pop_back();
        }
        gaps_.push_back({time, gap});
    }
    has_last_ = true;
    last_ = time;

    while (!gaps_.empty() && reached(gaps_.front().time, time, GAP_WINDOW_US)) {
        gaps_.pop_front();
    }
    const std::uint64_t worst_gap = gaps_.empty() ? 0 : gaps_.front().gap;

    const std::uint64_t elapsed = time > last_update_ ? time - last_update_ : 0;
    const std::int64_t decayed = hold_ - static_cast<std::int64_t>(elapsed / DECAY_DIVISOR);
    hold_ = std::max(decayed, floor_us(worst_gap));
    last_update_ = time;
}

std::int64_t Hold::floor_us(std::uint64_t worst_gap) const {
    // Below 5 frames per second the interval exceeds the 200 ms cap on the
    // stall margin. The floor then stays at one interval: a margin shorter
    // than the time between pictures would show them late or jerkily, and a
    // stream this slow already waits longer than the cap for every picture.
    if (interval_ > MAX_STALL_FLOOR_US) {
        return interval_;
    }
    const std::int64_t excess = static_cast<std::int64_t>(worst_gap) - interval_;
    return std::clamp(excess, interval_, MAX_STALL_FLOOR_US);
}

HoldTime Hold::hold_us() const {
    if (samples_.empty()) {
        return {};
    }
    const auto smallest =
        std::min_element(samples_.begin(), samples_.end(),
                         [](const Delay& a, const Delay& b) { return a.delay < b.delay; });
    // Delays derive from the camera's capture times; a wild clock must not
    // overflow the sum.
    return {true, saturating_add(smallest->delay, hold_)};
}

std::optional<Placement> SoundPlacer::place(std::uint64_t time, std::uint64_t frames) {
    Placement placement{time, 0, 0};
    const std::uint64_t distance = time > next_ ? time - next_ : next_ - time;
    // Half a second or more off is a new time line, not jitter: the block then
    // starts at its own time.
    if (has_next_ && distance < RESTART_NS) {
        placement.start_ns = next_;
        if (distance > CONTINUOUS_NS) {
            const std::uint64_t off_frames = (distance * rate_ + NS_PER_S / 2) / NS_PER_S;
            if (next_ < time) {
                placement.silence = off_frames;
            } else if (off_frames >= frames) {
                return std::nullopt;
            } else {
                placement.drop = off_frames;
            }
        }
    }
    next_ = placement.start_ns + (frames + placement.silence - placement.drop) * NS_PER_S / rate_;
    has_next_ = true;
    return placement;
}

} // namespace camera_protocol
