/*
 * Starts the multiplexer as a child process, waits until it reports that it listens, then keeps
 * emptying its output for as long as the object lives. start() does the first reading itself and
 * hands the child to Running once the ready line has come, so the two never read the pipe at the
 * same time. Moving a Multiplexer moves a pointer; the child and its reader thread stay where they
 * are.
 */
#include "cable.hpp"

#include "camera_protocol/socket.hpp"

#include <cstdlib>
#include <stop_token>
#include <thread>

namespace playback_bench {
namespace {

constexpr auto READ_SLICE = std::chrono::milliseconds(200);

} // namespace

// The thread holds this object's address, so a Running must not move once built.
struct Multiplexer::Running {
    explicit Running(obs_harness::ChildProcess started) : child(std::move(started)) {
        reader = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // An empty read is either a quiet slice or the end of output, and the time taken
                // tells which: 3 ms ends the thread, 200 ms goes round to check for a stop.
                const auto before = std::chrono::steady_clock::now();
                // Nothing, and before half the slice: its output has ended.
                if (!child.read_line(READ_SLICE) &&
                    std::chrono::steady_clock::now() - before < READ_SLICE / 2) {
                    return;
                }
            }
        });
    }

    obs_harness::ChildProcess child;
    std::jthread reader; // last: it reads `child`, and is joined first
};

Multiplexer::Multiplexer(std::unique_ptr<Running> running, int phone_port)
    : running_(std::move(running)), phone_port_(phone_port) {}

// Defaulted here, where Running is complete, as unique_ptr needs for deleting it.
Multiplexer::Multiplexer(Multiplexer&&) noexcept = default;
Multiplexer& Multiplexer::operator=(Multiplexer&&) noexcept = default;
Multiplexer::~Multiplexer() = default;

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
    // One deadline for the whole wait, so a talkative child cannot extend it line by line.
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
            return Multiplexer(std::make_unique<Running>(std::move(*child)), phone_port);
        }
        // Kept for the failure message, so the child's own complaint reaches the caller.
        said += (said.empty() ? "" : " | ") + *line;
    }
    return media_gen::failure("usbmux-sim did not start listening: " +
                              (said.empty() ? std::string("(nothing)") : said));
}

} // namespace playback_bench
