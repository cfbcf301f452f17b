// The arithmetic of capturing a source for sending: where its picture lands in
// the 1920x1080 frame we send, the size the hub is told of it, how many of OBS's frames to skip to
// stay at 60 frames a second or less, and the capture time of a frame on the protocol clock.
#pragma once

#include <cstdint>

namespace obs_camera_plugin::send {

inline constexpr std::uint32_t send_width = 1920;
inline constexpr std::uint32_t send_height = 1080;

// Where a picture is drawn in the sent frame.
struct Viewport {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// A `width` x `height` picture scaled to fit 1920x1080 whole, keeping its
// shape, centred (bars left and right, or above and below). A zero size counts
// as 1.
Viewport fit(std::uint32_t width, std::uint32_t height);

struct FrameStep {
    std::uint64_t divisor = 1; // send one of every `divisor` OBS frames
    std::uint32_t fps = 1;     // the rate that gives, rounded; at least 1

    friend bool operator==(const FrameStep&, const FrameStep&) = default;
};

// For OBS's frame interval in nanoseconds (0 counts as 1): the smallest
// divisor that brings the sent rate to 60 frames a second or less.
FrameStep frame_step(std::uint64_t interval_ns);

// One frame's duration in microseconds at `fps` (0 counts as 1), rounded.
std::uint64_t duration_us(std::uint32_t fps);

// The size the hub is told of a source along one side: the smaller of its
// base size and its current (scaled) size, at most 65,535.
std::uint16_t source_extent(std::uint32_t base, std::uint32_t current);

// The protocol clock read between two readings of OBS's clock, all in
// microseconds (the glue converts OBS's nanoseconds).
struct ClockReading {
    std::uint64_t obs_before_us = 0;
    std::uint64_t protocol_us = 0;
    std::uint64_t obs_after_us = 0;

    friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

// A reading whose OBS readings lie further apart than this was probably
// interrupted between them; another is taken.
inline constexpr std::uint64_t reading_spread_limit_us = 100;

// How far apart the reading's two OBS readings lie; 0 when OBS's clock went
// backwards between them.
constexpr std::uint64_t spread_us(const ClockReading& reading) {
    return reading.obs_after_us > reading.obs_before_us
               ? reading.obs_after_us - reading.obs_before_us
               : 0;
}

// The OBS frame time `frame_obs_us` on the protocol clock: the protocol
// reading less the frame's age at the first OBS reading. Neither goes below 0.
std::uint64_t capture_time(std::uint64_t frame_obs_us, const ClockReading& reading);

// Of two readings, the tighter one (the smaller spread between its OBS
// readings); at equal spread, the one giving the earlier capture time.
const ClockReading& better_reading(std::uint64_t frame_obs_us, const ClockReading& first,
                                   const ClockReading& second);

// Reads both clocks through `obs_now_us` and `protocol_now_us` (callables
// returning microseconds) and gives the capture time of `frame_obs_us`. A
// second reading is taken only when the first one's spread exceeds the
// limit.
template <class ObsClock, class ProtocolClock>
std::uint64_t read_capture_time(std::uint64_t frame_obs_us, ObsClock&& obs_now_us,
                                ProtocolClock&& protocol_now_us) {
    const auto read = [&] {
        ClockReading reading;
        reading.obs_before_us = obs_now_us();
        reading.protocol_us = protocol_now_us();
        reading.obs_after_us = obs_now_us();
        return reading;
    };
    const ClockReading first = read();
    if (spread_us(first) <= reading_spread_limit_us) {
        return capture_time(frame_obs_us, first);
    }
    const ClockReading second = read();
    return capture_time(frame_obs_us, better_reading(frame_obs_us, first, second));
}

} // namespace obs_camera_plugin::send
