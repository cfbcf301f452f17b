// The two CSV files a measurement reads: a camera source's timing log (one
// row per decoded picture) and the hub simulator's capture log (one row per
// video frame it sent).
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

using media_gen::Result;

// A timing log row. capture_us is on the camera's clock, the other times on
// OBS's; the shown times are empty for a picture that was not shown.
struct TimingRow {
    std::uint32_t epoch = 0;
    std::uint32_t seq = 0;
    bool key_frame = false;
    std::uint64_t bytes = 0;
    std::uint64_t capture_us = 0;
    std::uint64_t recv_us = 0;
    std::uint64_t decoded_us = 0;
    std::uint64_t due_us = 0;
    std::optional<std::uint64_t> shown_us;
    std::optional<std::uint64_t> obs_frame_us;
};

// Reads a whole timing log; the empty lines between stream configurations are
// skipped. Errors name the file and the line.
Result<std::vector<TimingRow>> read_timing_log(const std::filesystem::path& path);

struct CaptureRow {
    std::uint32_t seq = 0;
    std::uint32_t index = 0; // the number burned into the picture
    std::uint64_t capture_us = 0;
    std::uint64_t viewer = 0;
    std::uint32_t epoch = 0;
    std::string camera;
};

Result<std::vector<CaptureRow>> read_capture_log(const std::filesystem::path& path);

// Timing logs in `folder` whose names start with "{name}-" and end with
// "-frames.csv".
std::vector<std::filesystem::path> timing_logs(const std::filesystem::path& folder,
                                               const std::string& name);

} // namespace playback_bench
