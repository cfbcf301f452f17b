// The two ways the same pictures are sent, each paced in real time from the
// calling thread: through the camera sender (WebSocket, its own thread and
// queue), and written straight to a loopback socket as the baseline.
#pragma once

#include "loopback_receiver.hpp"
#include "pictures.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace send_bench {

struct ModeRun {
    std::string label;
    std::size_t submitted = 0;
    Received received;
    std::uint64_t cpu_ns = 0;            // the whole process, first submit to last arrival
    std::uint64_t submitting_cpu_ns = 0; // of which the thread that submits or writes
    std::uint64_t receiving_cpu_ns = 0;  // and the receiving thread
    double wall_s = 0;                   // the same span
    std::size_t forced_keys = 0;         // pictures sent as key frames because the sender asked
    std::vector<std::string> notes;
};

// Through camera_protocol::sender::Sender to a WebSocket stand-in for the hub.
ModeRun run_sender_mode(const std::vector<Picture>& pictures, const StreamShape& shape);

// The bytes alone behind a 12-byte prefix, with Socket::write_all.
ModeRun run_raw_mode(const std::vector<Picture>& pictures, const StreamShape& shape);

} // namespace send_bench
