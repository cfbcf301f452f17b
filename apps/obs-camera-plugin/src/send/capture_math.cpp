#include "send/capture_math.hpp"

#include <algorithm>

namespace obs_camera_plugin::send {
namespace {

constexpr std::uint64_t ns_per_second = 1'000'000'000;
constexpr std::uint64_t us_per_second = 1'000'000;
constexpr std::uint64_t max_fps = 60;

// Rounds to nearest, halves up.
constexpr std::uint64_t divide_rounded(std::uint64_t dividend, std::uint64_t divisor) {
    return (dividend + divisor / 2) / divisor;
}

} // namespace

Viewport fit(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = std::max<std::uint64_t>(width, 1);
    const std::uint64_t h = std::max<std::uint64_t>(height, 1);
    Viewport view;
    if (w * send_height < h * send_width) {
        // Taller than 16:9: full height, bars left and right.
        view.height = send_height;
        view.width = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, divide_rounded(w * send_height, h)));
    } else {
        view.width = send_width;
        view.height = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, divide_rounded(h * send_width, w)));
    }
    view.x = (send_width - view.width) / 2;
    view.y = (send_height - view.height) / 2;
    return view;
}

FrameStep frame_step(std::uint64_t interval_ns) {
    // Past a second per frame no divisor is needed, and the bound below could
    // overflow.
    const std::uint64_t interval = std::clamp<std::uint64_t>(interval_ns, 1, ns_per_second);
    // The bound is 60 frames a second of (interval + 1) ns: an interval cut
    // short when it was computed in whole nanoseconds, such as 16,666,666 for
    // 60 frames a second, still counts as 60 and needs no divisor.
    const std::uint64_t bound = max_fps * interval + max_fps;
    FrameStep step;
    step.divisor = (ns_per_second + bound - 1) / bound;
    const std::uint64_t sent_interval = interval * step.divisor;
    step.fps = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(1, divide_rounded(ns_per_second, sent_interval)));
    return step;
}

std::uint64_t duration_us(std::uint32_t fps) {
    return divide_rounded(us_per_second, std::max<std::uint32_t>(fps, 1));
}

std::uint16_t source_extent(std::uint32_t base, std::uint32_t current) {
    return static_cast<std::uint16_t>(std::min({base, current, std::uint32_t{65'535}}));
}

std::uint64_t capture_time(std::uint64_t frame_obs_us, const ClockReading& reading) {
    const std::uint64_t age =
        reading.obs_before_us > frame_obs_us ? reading.obs_before_us - frame_obs_us : 0;
    return reading.protocol_us > age ? reading.protocol_us - age : 0;
}

const ClockReading& better_reading(std::uint64_t frame_obs_us, const ClockReading& first,
                                   const ClockReading& second) {
    const std::uint64_t first_spread = spread_us(first);
    const std::uint64_t second_spread = spread_us(second);
    if (second_spread < first_spread ||
        (second_spread == first_spread &&
         capture_time(frame_obs_us, second) < capture_time(frame_obs_us, first))) {
        return second;
    }
    return first;
}

} // namespace obs_camera_plugin::send
