// Runs one of our simulators (hub-sim, phone-sim) for a test, on a free port
// of 127.0.0.1, and lets the test wait for lines of what it reports.
#pragma once

#include "obs_harness/child_process.hpp"

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::testing {

class SimProcess {
  public:
    SimProcess(const std::string& program, std::vector<std::string> arguments, int port = 0) {
        arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
        // Its error output comes through the same pipe; coded loops take a
        // while to encode before the port opens.
        child_ = obs_harness::ChildProcess::start(program, arguments, true);
        if (child_ && wait_for_line("listening on 127.0.0.1:", std::chrono::seconds(60))) {
            port_ = std::stoi(lines_.back().substr(lines_.back().rfind(':') + 1));
        }
    }

    bool ready() const { return port_ != 0; }
    int port() const { return port_; }
    std::string hub() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits for a line of its output containing `fragment`; lines already
    // read are looked at first.
    bool wait_for_line(const std::string& fragment, std::chrono::milliseconds timeout) {
        for (; seen_ < lines_.size(); ++seen_) {
            if (lines_[seen_].find(fragment) != std::string::npos) {
                ++seen_;
                return true;
            }
        }
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (child_ && std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto line = child_->read_line(left);
            if (!line) {
                continue;
            }
            lines_.push_back(*line);
            seen_ = lines_.size();
            if (line->find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    void stop() { child_->stop(); }
    // SIGKILL: nothing is closed in order, even while it is stopped; reaped.
    void kill() {
        child_->send_signal(SIGKILL);
        child_->stop();
    }
    void freeze() { child_->send_signal(SIGSTOP); }
    void thaw() { child_->send_signal(SIGCONT); }

  private:
    std::optional<obs_harness::ChildProcess> child_;
    int port_ = 0;
    std::vector<std::string> lines_;
    std::size_t seen_ = 0;
};

} // namespace obs_camera_plugin::testing
