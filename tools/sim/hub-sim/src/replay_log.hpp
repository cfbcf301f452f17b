// A CSV line per replay event, so that a test can line up what the hub did
// with what the viewer showed: "time_us,viewer,event,task", where time_us is
// the protocol clock (CLOCK_MONOTONIC, the clock OBS stamps its frames with).
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace hub_sim {

class ReplayLog {
  public:
    // Creates (truncates) the file and writes the header; none (a null
    // pointer) for an empty path.
    static media_gen::Result<std::unique_ptr<ReplayLog>> create_if_named(const std::string& path);

    // Events: clip, frames (the last frame went out), ready, play, done, end.
    // Safe from any thread; each line is flushed at once so a reader sees it.
    void event(std::uint64_t viewer, std::string_view event, std::uint32_t task);

  private:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex mutex_;
    std::unique_ptr<std::FILE, Close> file_;
};

} // namespace hub_sim
