// Reads what OBS's program output shows: the simulators burn a frame number
// into every picture, which survives encoding, decoding and scaling.
#pragma once

#include "media_gen/frame_number.hpp"
#include "obs_harness/harness.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace obs_camera_plugin::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A blank output is black all over (which would read as the number 0).
inline bool dark(const obs_harness::Picture& picture) {
    for (std::size_t i = 0; i + 2 < picture.rgba.size(); i += 4 * 31) {
        if (picture.rgba[i] > 40 || picture.rgba[i + 1] > 40 || picture.rgba[i + 2] > 40) {
            return false;
        }
    }
    return true;
}

inline std::optional<std::uint16_t> shown_number() {
    auto picture = obs_harness::Obs::next_picture(2s);
    if (!picture || dark(*picture)) {
        return std::nullopt;
    }
    return media_gen::read_frame_number(picture->rgba, picture->width, picture->height);
}

// Waits until OBS's output shows the simulator's picture, and returns the
// burned-in numbers of the pictures seen within `window` after that.
inline std::vector<std::uint16_t> watch_output(std::chrono::milliseconds timeout,
                                               std::chrono::milliseconds window = 500ms) {
    std::vector<std::uint16_t> numbers;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && numbers.empty()) {
        if (auto number = shown_number()) {
            numbers.push_back(*number);
        }
    }
    if (numbers.empty()) {
        return numbers;
    }
    auto until = Clock::now() + window;
    while (Clock::now() < until) {
        if (auto number = shown_number()) {
            numbers.push_back(*number);
        }
    }
    return numbers;
}

// The numbers up to the point where the simulator's loop comes round again
// (a number smaller than the one before it).
inline std::vector<std::uint16_t> first_pass(std::vector<std::uint16_t> numbers) {
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] < numbers[i - 1]) {
            numbers.resize(i);
            break;
        }
    }
    return numbers;
}

inline bool output_blank_within(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto picture = obs_harness::Obs::next_picture(2s);
        if (picture && dark(*picture)) {
            return true;
        }
    }
    return false;
}

inline bool advancing(const std::vector<std::uint16_t>& numbers) {
    return numbers.size() >= 5 && numbers.back() != numbers.front();
}

} // namespace obs_camera_plugin::testing
