// The cost of decoding alone: a stretch of a camera's stream is recorded
// through an ordinary watch, then decoded with the plug-in's decoder, either
// on the calling thread or on a thread of its own beside a playing worker.
#pragma once

#include "camera_protocol/wire_camera.hpp"
#include "media_gen/result.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace playback_bench {

using media_gen::Result;

struct RecordedStream {
    camera_protocol::wire::StreamConfig config;
    std::vector<std::vector<std::uint8_t>> access_units; // from a key frame, in order
    std::uint64_t bytes = 0;
};

// Watches `camera` on the hub at `hub` until `pictures` video frames in
// sequence, starting with a key frame, have come (at most `timeout_ms`).
Result<RecordedStream> record_stream(const std::string& hub, const std::string& camera,
                                     std::uint32_t pictures, std::uint32_t timeout_ms);

struct DecodeCost {
    std::uint64_t pictures = 0;
    std::uint64_t interval_ns = 0; // between access units given; 0: back to back
    std::uint64_t cpu_ns = 0;      // this thread's CPU time inside the decode calls
    std::uint64_t wall_ns = 0;     // elapsed time inside the decode calls
    // Each timed picture's decode call, from the unit going in to the picture
    // coming out, milliseconds.
    std::vector<double> picture_wall_ms;
};

// The time between two pictures of a camera at `fps` (at least 1).
inline std::uint64_t frame_interval_ns(std::uint32_t fps) {
    return 1'000'000'000ull / (fps == 0 ? 1 : fps);
}

// What was spent between two readings of one growing cost.
DecodeCost cost_between(const DecodeCost& earlier, const DecodeCost& later);

// Decodes the recorded stream over and over on one decoder (a first pass
// untimed, then timed passes until at least `least_pictures` came out), each
// picture released at once. With a non-zero `interval_ns` each access unit
// goes in one interval after the one before, as a camera sends them; with 0,
// back to back.
Result<DecodeCost> bare_decode(const RecordedStream& stream, std::uint64_t least_pictures,
                               std::uint64_t interval_ns = 0);

// A bare decode at the camera's rate on a thread of its own, for as long as
// this object lives. Beside a playing worker it meets the machine the worker
// meets in the same window (OBS's rendering threads, their share of the
// memory bandwidth and the shared cache, whatever else the host runs), which a
// decode before or after the window does not: read it at the window's two
// ends and take `cost_between`.
class DecodeBeside {
  public:
    // Keeps a reference to `stream`, which must outlive this object.
    static Result<std::unique_ptr<DecodeBeside>> start(const RecordedStream& stream,
                                                       std::uint64_t interval_ns);
    ~DecodeBeside(); // stops the thread within one interval and joins it
    DecodeBeside(const DecodeBeside&) = delete;
    DecodeBeside& operator=(const DecodeBeside&) = delete;

    DecodeCost so_far() const;
    // The decoding thread's id, once it runs.
    std::optional<pid_t> thread_id() const;
    // The thread's whole CPU time, decode calls and the rest, so that the
    // process's figure can leave it out.
    std::optional<std::uint64_t> thread_cpu_ns() const;
    // Why the decode stopped early, if it did.
    std::optional<std::string> failure_text() const;

  private:
    struct Parts;
    explicit DecodeBeside(std::unique_ptr<Parts> parts);
    void run(std::stop_token stop);

    std::unique_ptr<Parts> parts_;
    std::jthread thread_; // last: it uses everything above and goes first
};

} // namespace playback_bench
