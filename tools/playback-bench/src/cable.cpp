/*
 * Starts a simulated usbmuxd with one attached phone and points this process's USB clients at it.
 * A loopback port is picked for the phone, the child is started on a socket inside the given
 * folder, and its output is read until it reports that it listens. Only then is the environment
 * variable set, so a failed start leaves it as it was.
 */
#include "cable.hpp"

#include "camera_protocol/socket.hpp"

#include <cstdlib>

namespace playback_bench {

Result<Multiplexer> Multiplexer::start(const std::filesystem::path& program,
                                       const std::filesystem::path& folder,
                                       std::chrono::milliseconds timeout) {
    int phone_port = 0;
    {
        // A free port now; let go so that phone-sim can listen there.
        auto listener = camera_protocol::Listener::tcp_loopback(0);
        if (!listener) {
            return media_gen::failure("no free port for the phone");
        }
        phone_port = listener->port();
    }
    const std::string socket = (folder / "usbmuxd").string();
    auto child = obs_harness::ChildProcess::start(
        program.string(),
        {"--socket", socket, "--phone",
         "serial=BENCH-7,device=7,port=" + std::to_string(phone_port) + ",attached=1"},
        true);
    if (!child) {
        return media_gen::failure("could not start " + program.string());
    }
    const std::string ready = "listening on " + socket;
    // One deadline covers the whole wait: each read gets only the time left, so a talkative child
    // cannot stretch it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string said;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = child->read_line(left);
        if (!line) {
            break;
        }
        if (*line == ready) {
            ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + socket).c_str(), 1);
            return Multiplexer(std::move(*child), phone_port);
        }
        // Lines before the ready line are kept so that the failure can quote them.
        said += (said.empty() ? "" : " | ") + *line;
    }
    return media_gen::failure("usbmux-sim did not start listening: " +
                              (said.empty() ? std::string("(nothing)") : said));
}

// Ends at the first read that brings no line within a millisecond.
void Multiplexer::drain() {
    while (child_.read_line(std::chrono::milliseconds(1))) {
    }
}

} // namespace playback_bench
