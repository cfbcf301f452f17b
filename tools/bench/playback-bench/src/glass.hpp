// Glass to glass from OBS's program output: the number burned into each new
// output picture, against the time the sender captured that picture (its
// capture log).
#pragma once

#include "core.hpp"
#include "logs.hpp"
#include "output_watch.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

// Capture times by loop index, for one camera, in increasing order.
using CaptureTimes = std::map<std::uint32_t, std::vector<std::uint64_t>>;

Result<CaptureTimes> capture_times(const std::filesystem::path& capture_log,
                                   const std::string& camera);

struct OutputReading {
    std::optional<Summary> glass_ms; // first output frame of each picture - capture
    std::size_t frames = 0;
    std::size_t new_pictures = 0; // frames that showed a new picture
    std::size_t skipped = 0;      // loop numbers never shown between two shown ones
    std::size_t unread = 0;       // frames without a readable number
    std::size_t unmatched = 0;    // new pictures without a capture row
};

// The first output frame that shows each picture, against the capture of that
// picture. A picture counts only when the output frame just before it was seen
// and showed another picture (or none), so that a frame missed by the reader
// cannot pass for a late one.
OutputReading read_output(const std::vector<OutputFrame>& frames, const CaptureTimes& captures,
                          std::uint32_t loop_pictures, std::uint64_t interval_us);

// read_output against the capture log's times for `camera`.
Result<OutputReading> read_output_of(const std::vector<OutputFrame>& frames,
                                     const std::filesystem::path& capture_log,
                                     const std::string& camera, std::uint32_t loop_pictures,
                                     std::uint64_t interval_us);

// What OBS's output showed, one line per frame: "timestamp_us,number" (the
// number empty when none was read).
void keep_output(const std::filesystem::path& path, const std::vector<OutputFrame>& frames);

} // namespace playback_bench
