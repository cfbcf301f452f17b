// A CSV line per video frame sent, so that a latency measurement can map the
// loop index read from a shown picture back to when that frame was captured.
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hub_sim {

class CaptureLog {
  public:
    // Creates (truncates) the file and writes the header
    // "seq,index,capture_us,viewer,epoch,camera".
    static media_gen::Result<std::unique_ptr<CaptureLog>> create(const std::string& path);

    // Safe from any thread; each line is flushed at once so a reader sees it.
    void frame(std::uint32_t seq, std::uint32_t index, std::uint64_t capture_us,
               std::uint64_t viewer, std::uint32_t epoch, std::string_view camera);

  private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, Close> file_;
};

} // namespace hub_sim
