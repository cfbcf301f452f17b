// Follows the hub simulator's capture log as it grows
// ("seq,index,capture_us,viewer,epoch,camera" rows) and remembers, for each
// loop index, when the most recent frame with that index was captured.
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace obs_demo {

class CaptureIndex {
  public:
    // Opens the log; only rows of `camera` count.
    static media_gen::Result<CaptureIndex> open(const std::filesystem::path& path,
                                                std::string camera);
    CaptureIndex(CaptureIndex&& other) noexcept;
    CaptureIndex& operator=(CaptureIndex&& other) noexcept;
    CaptureIndex(const CaptureIndex&) = delete;
    CaptureIndex& operator=(const CaptureIndex&) = delete;
    ~CaptureIndex();

    // Reads the rows written since the last call; a half-written last row
    // waits for the next call. An error text when reading failed.
    std::optional<std::string> poll();

    // The capture time (protocol clock, microseconds) of the most recent frame
    // with loop index `index`.
    std::optional<std::uint64_t> latest(std::uint32_t index) const;

    std::uint64_t rows() const { return rows_; }

  private:
    CaptureIndex(int file, std::string camera) : file_(file), camera_(std::move(camera)) {}
    void close();
    void take(std::string_view row);

    int file_ = -1;
    std::string camera_;
    std::string pending_;
    bool header_ = false;
    std::uint64_t rows_ = 0;
    std::unordered_map<std::uint32_t, std::uint64_t> captures_;
};

} // namespace obs_demo
