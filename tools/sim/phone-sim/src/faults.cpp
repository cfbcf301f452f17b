/*
 * Both faults are loops around one helper, look, which waits briefly for incoming bytes and throws
 * them away. That wait paces the loops, and between passes they check the stop flag, so an idle
 * connection notices a stop within about 100 ms.
 */
#include "faults.hpp"

#include "camera_protocol/message_reader.hpp"

#include <array>
#include <chrono>

namespace phone_sim {
namespace {

constexpr std::uint64_t STOP_LOOK_US = 100'000; // between looks at the stop flag

// quiet also covers bytes that arrived and were dropped; ended covers a failed wait, a failed read
// and a read of zero bytes, which means the peer closed.
enum class Look { quiet, ended };

// Waits up to STOP_LOOK_US for the plug-in and drops what it sent.
Look look(camera_protocol::Socket& socket, const sim_common::Log& log) {
    auto ready = camera_protocol::message_reader::readable(socket, STOP_LOOK_US);
    if (!ready) {
        log("waiting failed: " + ready.error());
        return Look::ended;
    }
    if (!*ready) {
        return Look::quiet;
    }
    std::array<std::uint8_t, 4096> dropped{};
    auto got = socket.read_some(dropped);
    if (!got || *got == 0) {
        log("the plug-in ended the connection");
        return Look::ended;
    }
    return Look::quiet;
}

} // namespace

std::vector<std::uint8_t> garbage(std::uint32_t& state, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes) {
        // An xorshift step. The state must not be zero, which maps to itself and would yield
        // nothing but zeros; starting from 1, the first byte is 0x84.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 11);
    }
    return bytes;
}

void send_garbage(camera_protocol::Socket& socket, const std::atomic<bool>& stopping,
                  const sim_common::Log& log) {
    // Without a limit, a plug-in that stops reading would block the write and keep the stop flag
    // from being checked.
    if (auto limited = socket.set_write_timeout(std::chrono::seconds(1)); !limited) {
        log("sending failed: " + limited.error().message);
        return;
    }
    std::uint32_t state = 0x9e3779b9;
    while (!stopping.load()) {
        if (auto written = socket.write_all(garbage(state, GARBAGE_CHUNK)); !written) {
            log("sending failed: " + written.error().message);
            return;
        }
        if (look(socket, log) == Look::ended) {
            return;
        }
    }
}

void hold_mute(camera_protocol::Socket& socket, const std::atomic<bool>& stopping,
               const sim_common::Log& log) {
    while (!stopping.load()) {
        if (look(socket, log) == Look::ended) {
            return;
        }
    }
}

} // namespace phone_sim
