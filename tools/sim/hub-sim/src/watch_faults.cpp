/*
 * Writes or builds the raw bytes for a watch's stream faults, and pauses the process at most once.
 */
#include "watch_faults.hpp"

#include <atomic>
#include <csignal>

namespace hub_sim {

camera_protocol::IoResult<void> drip_bytes(camera_protocol::Socket& socket,
                                           std::span<const std::uint8_t> bytes) {
    if (auto set = socket.set_nodelay(true); !set) {
        return set;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (auto written = socket.write_all(bytes.subspan(i, 1)); !written) {
            return written;
        }
    }
    return {};
}

std::array<std::uint8_t, 10> huge_frame_head() {
    constexpr std::uint8_t FINAL_BINARY = 0x82;
    constexpr std::uint8_t LENGTH_IN_64_BITS = 127;
    return {FINAL_BINARY, LENGTH_IN_64_BITS, 0x80, 0, 0, 0, 0, 0, 0, 0};
}

bool stop_process_once() {
    static std::atomic<bool> stopped{false};
    // The exchange is atomic, so when several watch threads arrive together exactly one raises the
    // signal. It returns true only after the process has been continued.
    if (stopped.exchange(true)) {
        return false;
    }
    std::raise(SIGSTOP);
    return true;
}

} // namespace hub_sim
