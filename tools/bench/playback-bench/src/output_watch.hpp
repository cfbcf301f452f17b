// Reads every picture of OBS's program output while it is attached: its
// timestamp on OBS's clock and the number burned into it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

struct video_data;

namespace playback_bench {

struct OutputFrame {
    std::uint64_t timestamp_us = 0; // the OBS frame's time
    bool dark = false;              // blank: black all over (would read as 0)
    bool flash = false;             // white all over below the number band
    std::optional<std::uint16_t> number;
};

class OutputWatch {
  public:
    // Attaches to OBS's output at the canvas size; detached when destroyed.
    OutputWatch(std::uint32_t width, std::uint32_t height);
    ~OutputWatch();
    OutputWatch(const OutputWatch&) = delete;
    OutputWatch& operator=(const OutputWatch&) = delete;

    // Starts keeping frames (dropping any kept before).
    void start();
    // Stops keeping frames and hands over those kept.
    std::vector<OutputFrame> take();
    // Waits at most `timeout_ms` for an output picture that shows a number.
    bool wait_for_number(std::uint32_t timeout_ms);

  private:
    static void on_video(void* param, video_data* frame);
    void handle(const video_data& frame);

    std::uint32_t width_;
    std::uint32_t height_;
    std::mutex lock_;
    bool keeping_ = false;
    std::uint64_t numbered_ = 0; // pictures seen with a number
    std::vector<OutputFrame> frames_;
    std::vector<std::uint8_t> rows_;
};

} // namespace playback_bench
