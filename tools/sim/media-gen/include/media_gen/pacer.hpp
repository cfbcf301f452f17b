// Hands out the units of a loop in real time on the protocol clock (now_us),
// each with a fresh capture time, endlessly and in order.
#pragma once

#include "media_gen/media_loop.hpp"

#include <cstdint>
#include <span>

namespace media_gen {

struct PacedUnit {
    const EncodedUnit* unit = nullptr;
    std::uint32_t index = 0;      // position in the loop
    std::uint64_t count = 0;      // units handed out before this one
    std::uint64_t due_us = 0;     // when it was due, on the protocol clock
    std::uint64_t capture_us = 0; // the protocol clock when it was handed out
};

class Pacer {
  public:
    // Unit k is due at start_us + k x step / rate seconds: (fps, 1) for
    // pictures, (sample rate, 1024) for AAC packets. The loop must outlive the
    // pacer and hold at least one unit.
    Pacer(std::span<const EncodedUnit> loop, std::uint32_t rate, std::uint32_t step,
          std::uint64_t start_us);

    std::uint64_t next_due_us() const;
    // When the next unit whose loop position is a multiple of `multiple` is due.
    std::uint64_t next_due_at_multiple(std::uint32_t multiple) const;
    // The nominal duration of one unit, microseconds.
    std::uint32_t duration_us() const;

    // The next unit, whether or not it is due yet. A caller that fell behind
    // by more than MAX_LATE_US moves the schedule instead of bursting to catch up.
    PacedUnit hand_out();

    // Moves the loop position forward to the next key frame, so that the next
    // unit handed out is one (it stays where it is when that unit already
    // is). The schedule does not change.
    void skip_to_key_frame();

    static constexpr std::uint64_t MAX_LATE_US = 250'000;

  private:
    std::uint64_t due_of(std::uint64_t count) const;

    std::span<const EncodedUnit> loop_;
    std::uint32_t rate_;
    std::uint32_t step_;
    std::uint64_t start_us_;
    std::uint64_t count_ = 0;
    std::uint64_t skipped_ = 0; // loop units passed over by skip_to_key_frame
};

} // namespace media_gen
