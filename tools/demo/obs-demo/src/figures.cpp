/*
 * Measures what OBS puts out while the caller does other work. The watching thread takes one
 * picture at a time, refreshes the capture log, reads the picture's number, looks up its capture
 * time and adds the outcome to two sets of figures, one emptied by take_interval() and one kept
 * for the whole run. Callers get copies made under lock_, while captures_ and previous_ stay with
 * the thread and need no lock.
 */
#include "figures.hpp"

#include "media_gen/frame_number.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace obs_demo {

// Uses the nearest rank, so each figure is a value that occurred. For 10 values the median has
// rank ceil(5) = 5, index 4, and p95 has rank ceil(9.5) = 10, index 9.
std::optional<Spread> spread(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double fraction) {
        auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
        return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
    };
    return Spread{at(0.5), at(0.95), values.back()};
}

bool dark(const obs_harness::Picture& picture) {
    // Samples every 31st pixel of four bytes; one channel above 40 is enough to call the picture
    // lit. An empty buffer counts as dark.
    for (std::size_t i = 0; i + 2 < picture.rgba.size(); i += 4 * 31) {
        if (picture.rgba[i] > 40 || picture.rgba[i + 1] > 40 || picture.rgba[i + 2] > 40) {
            return false;
        }
    }
    return true;
}

OutputWatcher::OutputWatcher(CaptureIndex captures, std::uint64_t loop_us)
    : captures_(std::move(captures)), loop_us_(loop_us),
      thread_([this](std::stop_token stop) { run(stop); }) {}

void OutputWatcher::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void OutputWatcher::run(std::stop_token stop) {
    using namespace std::chrono_literals;
    while (!stop.stop_requested()) {
        // The 200 ms limit lets the loop get back to the stop request even when no pictures
        // arrive.
        if (auto picture = obs_harness::Obs::next_picture(200ms)) {
            look_at(std::move(*picture));
        }
    }
}

void OutputWatcher::look_at(obs_harness::Picture picture) {
    auto failed = captures_.poll();
    std::optional<std::uint16_t> number;
    if (!dark(picture)) {
        number = media_gen::read_frame_number(picture.rgba, picture.width, picture.height);
    }
    bool changed = number && number != previous_;
    // Stored even when no number was read, so the run 7, 7, blank, 7 counts as two changes: the
    // first 7 and the one after the blank.
    previous_ = number;

    std::optional<double> latency_ms;
    std::uint64_t shown_us = picture.timestamp_ns / 1000;
    if (number) {
        auto captured_us = captures_.latest(*number);
        // The first comparison keeps the unsigned subtraction from wrapping. A capture at
        // 1,000,000 us shown at 1,045,000 us gives 45 ms, provided that loop_us_ is longer than
        // that.
        if (captured_us && *captured_us < shown_us && shown_us - *captured_us < loop_us_) {
            latency_ms = static_cast<double>(shown_us - *captured_us) / 1000.0;
        }
    }

    // Locked only now, so that reading the log and the picture does not hold up callers of the
    // getters.
    std::lock_guard guard(lock_);
    for (Figures* figures : {&interval_, &totals_}) {
        ++figures->pictures;
        figures->shown += changed ? 1 : 0;
        if (latency_ms) {
            figures->latency_ms.push_back(*latency_ms);
        }
    }
    latest_ = std::move(picture);
    if (failed && !error_) {
        error_ = std::move(failed);
    }
}

Figures OutputWatcher::take_interval() {
    std::lock_guard guard(lock_);
    return std::exchange(interval_, Figures{});
}

Figures OutputWatcher::totals() const {
    std::lock_guard guard(lock_);
    return totals_;
}

std::optional<obs_harness::Picture> OutputWatcher::latest() const {
    std::lock_guard guard(lock_);
    return latest_;
}

std::optional<std::string> OutputWatcher::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

} // namespace obs_demo
