// The per-source timing log: a CSV file with one row per decoded picture, from
// its capture on the camera to its output in OBS. Used by the worker thread
// only. Write errors are ignored: the log never affects playback.
#pragma once

#include "camera_protocol/expected.hpp"
#include "core/handoff.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace obs_camera_plugin::camera {

// Per-picture timing gathered by the playback: the first eight columns of a
// timing log row. Times are microseconds; capture is on the camera's clock,
// the others on OBS's.
struct Stamps {
    std::uint64_t bytes = 0; // compressed payload size
    std::uint64_t capture_us = 0;
    std::uint64_t receive_us = 0; // decoding started
    std::uint64_t decode_us = 0;  // decoding finished
    std::uint64_t due_us = 0;
    std::uint32_t epoch = 0;
    std::uint32_t sequence = 0;
    std::uint8_t key_frame = 0; // as received; 1 for a key frame
};

// An open timing log file behind a buffer of 8192 bytes. Flushed and closed
// when destroyed.
class TimingLog {
  public:
    static constexpr std::size_t buffer_size = 8192;
    static constexpr std::uint64_t flush_interval_us = 1'000'000;
    static constexpr std::string_view header =
        "epoch,seq,keyframe,bytes,capture_us,recv_us,decoded_us,due_us,shown_us,obs_frame_us\n";

    // Takes ownership of an open file descriptor and writes the header.
    TimingLog(int fd, std::filesystem::path path);
    TimingLog(TimingLog&& other) noexcept;
    TimingLog& operator=(TimingLog&& other) noexcept;
    TimingLog(const TimingLog&) = delete;
    TimingLog& operator=(const TimingLog&) = delete;
    ~TimingLog();

    const std::filesystem::path& path() const { return path_; }

    // One row; the shown columns are filled only for a record of a shown
    // picture.
    void row(const Stamps& stamps, const std::optional<PictureRecord>& record);
    // An empty line between the rows of two stream configurations, written
    // only when a row came since the last one.
    void separate();
    // Flushes when `now_us` (OBS's clock) is at least a second after the last
    // flush.
    void flush_if_due(std::uint64_t now_us);
    void flush();

  private:
    void write(std::string_view text);
    void close();

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t last_flush_us_ = 0;
    bool row_since_separator_ = false;
    std::filesystem::path path_;
};

// Appends a row when the log is open.
void row(std::optional<TimingLog>& log, const Stamps& stamps,
         const std::optional<PictureRecord>& record);

namespace timing {

// The name as it stands in the log's file name. The name is a role or camera
// identifier and must not lead out of the folder or fail to be one file name:
// "/", "\", ":", NUL and the other control characters (below 0x20, and 0x7F)
// each become "_", and a name that is empty, "." or ".." becomes "_".
std::string safe_name(std::string_view name);

// Milliseconds since the Unix epoch on the system clock; 0 before it.
std::uint64_t unix_ms();

// Makes `folder` with its missing parents and creates a new file
// "{name}-{epoch_ms}-frames.csv" in it, with the header line written. When a
// file of that name exists, the epoch is raised by 1 and tried again. An
// existing file or link is never opened. Errors are the system's text.
camera_protocol::Expected<TimingLog, std::string>
create(const std::filesystem::path& folder, std::string_view name, std::uint64_t epoch_ms);

// The log line for a failed creation: "timing log not written: {}".
std::string not_written(std::string_view error);

} // namespace timing
} // namespace obs_camera_plugin::camera
