// One simulator offering one synthetic camera on 127.0.0.1 (hub-sim,
// phone-sim or srt-sender: they take the same camera, loop and capture log
// options), started for a measurement and stopped (and reaped) when this
// object goes away.
#pragma once

#include "media_gen/result.hpp"
#include "obs_harness/child_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace playback_bench {

using media_gen::Result;

struct CameraSpec {
    std::string id;
    std::string codec; // "h264" or "hevc"
    std::uint16_t width = 1920;
    std::uint16_t height = 1080;
    std::uint16_t fps = 30;
    std::uint32_t bit_rate = 6'000'000;
    std::uint32_t keyint = 30;
    bool sound = false;
    bool flash = false; // a white picture a second, a tone burst with it

    // The simulator's --camera value.
    std::string fields() const;
};

class SimulatorProcess {
  public:
    // Starts the simulator and waits (at most `timeout`, HEVC loops take a
    // while to encode) for the line that names its port. With a capture log
    // path, every video frame sent is logged there. Port 0 is a free one;
    // `more` are the program's own further arguments.
    static Result<SimulatorProcess> start(const std::filesystem::path& program,
                                          const CameraSpec& camera, double loop_seconds,
                                          const std::optional<std::filesystem::path>& capture_log,
                                          std::chrono::milliseconds timeout, int port = 0,
                                          const std::vector<std::string>& more = {});

    const CameraSpec& camera() const { return camera_; }
    int port() const { return port_; }
    std::string hub() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::optional<std::filesystem::path>& capture_log() const { return capture_log_; }

    // Reads what the simulator has written meanwhile, so that its pipe never
    // fills; keeps the last lines for error reports.
    void drain();
    std::string last_lines() const;

  private:
    SimulatorProcess(obs_harness::ChildProcess child, CameraSpec camera,
                     std::optional<std::filesystem::path> capture_log)
        : child_(std::move(child)), camera_(std::move(camera)),
          capture_log_(std::move(capture_log)) {}
    void keep(std::string line);

    obs_harness::ChildProcess child_;
    CameraSpec camera_;
    std::optional<std::filesystem::path> capture_log_;
    int port_ = 0;
    std::vector<std::string> lines_;
};

} // namespace playback_bench
