/*
 * Starts a simulator as a child process and learns its port from what it prints. start builds the
 * arguments, then reads lines until port_of recognises one. Lines read before that, and those
 * drain picks up later, go through keep into a short list that last_lines joins for error
 * messages.
 */
#include "simulator_process.hpp"

#include <charconv>

namespace playback_bench {
namespace {

constexpr std::size_t KEPT_LINES = 20;
constexpr std::string_view LISTENING = "listening on 127.0.0.1:";

std::optional<int> port_of(const std::string& line) {
    if (line.rfind(LISTENING, 0) != 0) {
        return std::nullopt;
    }
    int port = 0;
    const char* first = line.data() + LISTENING.size();
    const char* last = line.data() + line.size();
    auto [end, error] = std::from_chars(first, last, port);
    // from_chars stops at the first character that is not a digit, so end must reach last to rule
    // out trailing text.
    if (error != std::errc() || end != last || port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

} // namespace

// Sound and flash are added only when on; a plain camera ends at its keyint field.
std::string CameraSpec::fields() const {
    return "id=" + id + ",codec=" + codec + ",size=" + std::to_string(width) + "x" +
           std::to_string(height) + ",fps=" + std::to_string(fps) +
           ",bitrate=" + std::to_string(bit_rate) + ",keyint=" + std::to_string(keyint) +
           (sound ? ",sound=1" : "") + (flash ? ",flash=1" : "");
}

Result<SimulatorProcess> SimulatorProcess::start(
    const std::filesystem::path& program, const CameraSpec& camera, double loop_seconds,
    const std::optional<std::filesystem::path>& capture_log, std::chrono::milliseconds timeout,
    int port, const std::vector<std::string>& more) {
    std::vector<std::string> arguments{"--port",         std::to_string(port),
                                       "--camera",       camera.fields(),
                                       "--loop-seconds", std::to_string(loop_seconds)};
    if (capture_log) {
        arguments.push_back("--capture-log");
        arguments.push_back(capture_log->string());
    }
    arguments.insert(arguments.end(), more.begin(), more.end());
    // Its error output comes through the same pipe, so nothing it says is lost
    // and the pipe is drained in one place.
    auto child = obs_harness::ChildProcess::start(program.string(), arguments, true);
    if (!child) {
        return media_gen::failure("could not start " + program.string());
    }
    SimulatorProcess hub(std::move(*child), camera, capture_log);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Worked out anew for each line, so a simulator that prints a lot cannot stretch the
        // timeout.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto line = hub.child_.read_line(left);
        if (!line) {
            // Nothing before the deadline, or the program ended.
            break;
        }
        if (auto port = port_of(*line)) {
            // The port the simulator reports, which differs from the requested one when that was
            // 0.
            hub.port_ = *port;
            return hub;
        }
        hub.keep(std::move(*line));
    }
    return media_gen::failure(program.filename().string() + " for " + camera.id +
                              " did not start listening: " + hub.last_lines());
}

void SimulatorProcess::drain() {
    // A read with no time left does not look at the pipe: allow a millisecond.
    while (auto line = child_.read_line(std::chrono::milliseconds(1))) {
        keep(std::move(*line));
    }
}

void SimulatorProcess::keep(std::string line) {
    lines_.push_back(std::move(line));
    // Drops the oldest line once a 21st arrives, so long runs do not grow the list.
    if (lines_.size() > KEPT_LINES) {
        lines_.erase(lines_.begin());
    }
}

std::string SimulatorProcess::last_lines() const {
    std::string text;
    for (const auto& line : lines_) {
        text += (text.empty() ? "" : " | ") + line;
    }
    return text.empty() ? "(nothing)" : text;
}

} // namespace playback_bench
