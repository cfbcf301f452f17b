// Bridging a camera's clock to ours: clock offset estimation, the picture hold
// and the placement of sound blocks on OBS's time line.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace camera_protocol {

// One Ping/Pong exchange, in microseconds.
struct ClockSample {
    std::uint64_t at = 0;    // the hub's clock when it answered
    std::uint64_t rtt = 0;   // round trip on the camera's clock
    std::int64_t offset = 0; // hub clock - camera clock

    friend bool operator==(const ClockSample&, const ClockSample&) = default;
};

// Estimates the hub-minus-camera clock offset from the exchange with the
// shortest round trip among the last 64 within 30 seconds: the shortest trip is
// the one least skewed by queueing on the way.
class ClockEstimator {
  public:
    // `sent` and `received` are the camera's clock when it sent the Ping and
    // when the Pong arrived, `at` the hub's clock in the Pong. A Pong that
    // arrived before its Ping was sent is ignored (no value).
    std::optional<ClockSample> add(std::uint64_t sent, std::uint64_t at, std::uint64_t received);
    // No value until a sample has been added.
    std::optional<std::int64_t> offset_us() const;

  private:
    std::deque<ClockSample> samples_; // oldest first
};

struct HoldTime {
    bool valid = false;
    std::int64_t us = 0;

    friend bool operator==(const HoldTime&, const HoldTime&) = default;
};

// How long after its capture time a picture is shown: the smallest decoding
// delay of the last 2 seconds plus a margin that grows with the worst gap
// between pictures of the last minute and shrinks by 5 ms per second of
// playing while things are calm.
class Hold {
  public:
    explicit Hold(std::int64_t interval_us) : interval_(interval_us) {}

    // `time`: when the picture was decoded (protocol clock, µs); `delay`: time
    // minus capture time, negative when the camera's clock runs ahead.
    void add(std::uint64_t time, std::int64_t delay);
    // Not valid before the first picture.
    HoldTime hold_us() const;

  private:
    struct Delay {
        std::uint64_t time;
        std::int64_t delay;
    };
    struct Gap {
        std::uint64_t time;
        std::uint64_t gap;
    };

    std::int64_t floor_us(std::uint64_t worst_gap) const;

    std::deque<Delay> samples_;
    bool has_last_ = false;
    std::uint64_t last_ = 0;
    // Decreasing gaps, so the front is the worst of the window.
    std::deque<Gap> gaps_;
    std::int64_t interval_;
    std::int64_t hold_ = 0;
    std::uint64_t last_update_ = 0;
};

// Where a sound block goes on OBS's time line.
struct Placement {
    std::uint64_t start_ns = 0;
    std::uint64_t silence = 0; // frames of silence to play before the block
    std::uint64_t drop = 0;    // frames to cut from the block's beginning

    friend bool operator==(const Placement&, const Placement&) = default;
};

// Lays sound blocks end to end: small gaps are filled with silence, small
// overlaps trimmed, and a large jump starts the time line afresh.
class SoundPlacer {
  public:
    // `rate`: samples per second; the caller guarantees it is not 0.
    explicit SoundPlacer(std::uint64_t rate) : rate_(rate) {}

    // `time`: the wanted start on OBS's time line (ns); `frames`: samples per
    // channel. No value when the block lies entirely over sound already placed;
    // the placer is then unchanged.
    std::optional<Placement> place(std::uint64_t time, std::uint64_t frames);

  private:
    bool has_next_ = false;
    std::uint64_t next_ = 0; // ns
    std::uint64_t rate_;
};

} // namespace camera_protocol
