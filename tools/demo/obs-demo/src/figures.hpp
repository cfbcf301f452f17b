// Watches OBS's output pictures on a thread of its own: reads the burned-in
// loop index of each, counts the pictures shown and measures glass-to-glass
// latency against the hub simulator's capture log.
#pragma once

#include "capture_index.hpp"
#include "obs_harness/harness.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_demo {

struct Spread {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

// None for no values.
std::optional<Spread> spread(std::vector<double> values);

// A blank output (no camera picture) is dark all over.
bool dark(const obs_harness::Picture& picture);

struct Figures {
    std::uint64_t pictures = 0; // output pictures looked at
    std::uint64_t shown = 0;    // of those, the ones whose burned-in number changed
    std::vector<double> latency_ms;
};

class OutputWatcher {
  public:
    // `loop_us`: how long the simulator's loop lasts; a capture older than
    // that is of an earlier round of the loop and is not matched.
    OutputWatcher(CaptureIndex captures, std::uint64_t loop_us);
    OutputWatcher(const OutputWatcher&) = delete;
    OutputWatcher& operator=(const OutputWatcher&) = delete;
    ~OutputWatcher() { stop(); }

    // Stops and joins the watching thread; idempotent.
    void stop();

    // The figures since the previous call.
    Figures take_interval();
    // The figures since the start.
    Figures totals() const;
    // The most recent output picture.
    std::optional<obs_harness::Picture> latest() const;
    // Set when the capture log could not be read.
    std::optional<std::string> error() const;

  private:
    void run(std::stop_token stop);
    void look_at(obs_harness::Picture picture);

    CaptureIndex captures_; // only the watching thread touches it
    std::uint64_t loop_us_;
    std::optional<std::uint16_t> previous_;

    mutable std::mutex lock_;
    Figures interval_;
    Figures totals_;
    std::optional<obs_harness::Picture> latest_;
    std::optional<std::string> error_;

    std::jthread thread_; // last: started after, and stopped before, the rest
};

} // namespace obs_demo
