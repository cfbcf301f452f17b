/*
 * Turns a running count of units into due times and loop positions. The count drives both, but
 * skipping adds only to the position and lateness moves only the start time, so either can change
 * without disturbing the other.
 */
#include "media_gen/pacer.hpp"

#include "camera_protocol/clock.hpp"

#include <algorithm>
#include <cassert>

namespace media_gen {

Pacer::Pacer(std::span<const EncodedUnit> loop, std::uint32_t rate, std::uint32_t step,
             std::uint64_t start_us)
    : loop_(loop), rate_(std::max<std::uint32_t>(rate, 1)), step_(step), start_us_(start_us) {
    assert(!loop_.empty());
}

// At 30 fps, units 1, 2 and 3 are due 33333, 66666 and 100000 microseconds after the start.
std::uint64_t Pacer::due_of(std::uint64_t count) const {
    // Computed from the start each time, so rounding never accumulates.
    return start_us_ + count * step_ * 1'000'000 / rate_;
}

std::uint64_t Pacer::next_due_us() const {
    return due_of(count_);
}

std::uint64_t Pacer::next_due_at_multiple(std::uint32_t multiple) const {
    multiple = std::max<std::uint32_t>(multiple, 1);
    const std::uint64_t position = (count_ + skipped_) % loop_.size();
    // From position 5 with a multiple of 4, this looks 3 units ahead; the outer remainder gives 0
    // when the position already fits.
    return due_of(count_ + (multiple - position % multiple) % multiple);
}

std::uint32_t Pacer::duration_us() const {
    return static_cast<std::uint32_t>(std::uint64_t{step_} * 1'000'000 / rate_);
}

PacedUnit Pacer::hand_out() {
    std::uint64_t now = camera_protocol::now_us();
    std::uint64_t due = due_of(count_);
    if (now > due + MAX_LATE_US) {
        // A unit 300 ms late moves the start by 300 ms, so it is due now and the next one a full
        // step later.
        start_us_ += now - due;
        due = now;
    }
    PacedUnit paced;
    paced.index = static_cast<std::uint32_t>((count_ + skipped_) % loop_.size());
    paced.unit = &loop_[paced.index];
    paced.count = count_;
    paced.due_us = due;
    paced.capture_us = now;
    ++count_;
    return paced;
}

void Pacer::skip_to_key_frame() {
    // Looks at each unit once, starting with the next; a loop without key frames leaves the
    // position unchanged.
    for (std::size_t ahead = 0; ahead < loop_.size(); ++ahead) {
        if (loop_[(count_ + skipped_ + ahead) % loop_.size()].key_frame) {
            skipped_ += ahead;
            return;
        }
    }
}

} // namespace media_gen
