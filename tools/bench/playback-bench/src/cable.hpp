// The direct cable as the module sees it: usbmux-sim on a Unix socket with one
// phone plugged in, whose camera app (phone-sim, started later) will listen on
// a TCP port of 127.0.0.1. Made before libobs starts, since the module reads
// USBMUXD_SOCKET_ADDRESS when it loads; stopped when this object goes.
#pragma once

#include "media_gen/result.hpp"
#include "obs_harness/child_process.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace playback_bench {

using media_gen::Result;

class Multiplexer {
  public:
    // The phone is device 7 and its camera answers as "phone-7".
    static constexpr const char* CAMERA = "phone-7";

    // Starts the multiplexer with its socket in `folder`, waits (at most
    // `timeout`) until it listens and points USBMUXD_SOCKET_ADDRESS at it.
    static Result<Multiplexer> start(const std::filesystem::path& program,
                                     const std::filesystem::path& folder,
                                     std::chrono::milliseconds timeout);

    Multiplexer(Multiplexer&&) noexcept;
    Multiplexer& operator=(Multiplexer&&) noexcept;
    ~Multiplexer();

    // Where phone-sim must listen.
    int phone_port() const { return phone_port_; }

  private:
    // The child and a thread that reads what it says for as long as it runs:
    // the module dials the plugged-in phone from the moment it loads, the
    // multiplexer logs every attempt, and a pipe nobody reads fills within
    // minutes and stops the multiplexer mid-answer.
    struct Running;
    Multiplexer(std::unique_ptr<Running> running, int phone_port);

    std::unique_ptr<Running> running_;
    int phone_port_ = 0;
};

} // namespace playback_bench
