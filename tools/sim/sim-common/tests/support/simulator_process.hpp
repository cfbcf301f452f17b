// A simulator run as a child process for a test, with its stdout on a pipe;
// killed and reaped when the object goes, whatever happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace sim_common::testing {

class SimulatorProcess {
  public:
    SimulatorProcess(const std::string& program, std::vector<std::string> arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Runs the program to its end: its exit status, or none when it has not
    // ended within `timeout` (it is then killed).
    static std::optional<int> run_to_end(const std::string& program,
                                         std::vector<std::string> arguments,
                                         std::chrono::milliseconds timeout);

    bool started() const { return pid_ > 0; }
    void signal(int number) const;

    // The next line on stdout, within `timeout`.
    std::optional<std::string> next_line(std::chrono::milliseconds timeout);
    // The port of a first line "listening on 127.0.0.1:PORT", within `timeout`.
    std::optional<std::uint16_t> listening_port(std::chrono::milliseconds timeout);

    // The exit status once it has ended within `timeout` (128 + the signal
    // when a signal ended it); none if it is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

} // namespace sim_common::testing
