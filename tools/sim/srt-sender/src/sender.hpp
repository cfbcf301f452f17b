// srt-sender itself: the camera's picture loop (and its tone loop, with
// sound), encoded once, played to one SRT caller after another in real time,
// with a capture log line per picture.
#pragma once

#include "annex_b.hpp"
#include "options.hpp"

#include "sim_common/camera_media.hpp"
#include "sim_common/capture_log.hpp"
#include "sim_common/log.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace srt_sender {

class SrtOutput;

class Sender {
  public:
    // Encodes the loop, opens the capture log and settles the port (a free
    // one for port 0).
    static Result<std::unique_ptr<Sender>> open(Options options, sim_common::Log log);

    std::uint16_t port() const { return port_; }

    // Serves callers one after another until `stop` is set.
    void run(const std::atomic<bool>& stop);

  private:
    Sender(Options options, sim_common::Log log)
        : options_(std::move(options)), log_(std::move(log)) {}

    // Plays the stream to one caller until it goes or `stop` is set.
    void serve(SrtOutput& output, std::uint32_t caller, const std::atomic<bool>& stop);

    Options options_;
    sim_common::Log log_;
    sim_common::CameraMedia media_;
    AvcParameters parameters_;
    std::unique_ptr<sim_common::CaptureLog> capture_log_;
    std::uint16_t port_ = 0;
};

} // namespace srt_sender
