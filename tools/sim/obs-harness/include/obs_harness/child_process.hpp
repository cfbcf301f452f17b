// A helper program (a simulator) started for a test or the demo, stopped and
// reaped when this object goes away.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace obs_harness {

class ChildProcess {
  public:
    // Starts `program` with `arguments`; its standard output is a pipe read by
    // read_line. Its standard error goes to ours, or into the same pipe.
    static std::optional<ChildProcess> start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             bool merge_stderr = false);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The next line of its standard output, waiting at most `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended within `grace`; reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    bool running() const { return pid_ > 0; }
    // Sends a signal, e.g. SIGSTOP to freeze it without closing anything.
    void send_signal(int signal_number) const;

  private:
    ChildProcess(pid_t pid, int output) : pid_(pid), output_(output) {}

    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Reads "listening on 127.0.0.1:PORT" from a simulator's first line.
std::optional<int> listening_port(ChildProcess& child, std::chrono::milliseconds timeout);

} // namespace obs_harness
