// A CSV line per video frame sent, so that a latency measurement can map the
// loop index read from a shown picture back to when that frame was captured.
#pragma once

#include "sim_common/camera_stream.hpp"

#include "media_gen/result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace sim_common {

class CaptureLog {
  public:
    // Creates (truncates) the file and writes the header
    // "seq,index,capture_us,viewer,epoch,camera".
    static media_gen::Result<std::unique_ptr<CaptureLog>> create(const std::string& path);
    // As create; none (a null pointer) for an empty path.
    static media_gen::Result<std::unique_ptr<CaptureLog>> create_if_named(const std::string& path);

    // A video frame that went out on connection number `connection` (a hub's
    // viewer, a phone's plug-in connection). Safe from any thread; each line is
    // flushed at once so a reader sees it.
    void frame(const PacedFrame& paced, std::uint64_t connection, std::string_view camera);

  private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, Close> file_;
};

} // namespace sim_common
