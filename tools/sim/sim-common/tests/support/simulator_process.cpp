/*
 * Starts a program with its stdout on a pipe and lets a test read its lines, signal it and wait
 * for its end. pid_ and stdout_ carry the state: a positive pid_ means a child that has not been
 * reaped yet, and -1 means there is none. Reading and waiting both work against a steady-clock
 * deadline, so a silent or hanging program costs a test no more than about its timeout.
 */
#include "simulator_process.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sim_common::testing {

SimulatorProcess::SimulatorProcess(const std::string& program, std::vector<std::string> arguments) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child, but the copy that dup2 makes on its
    // stdout stays open. With the parent's write end closed as well, the read end sees end of file
    // once the child's side is gone.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // The program's name goes in as argv[0]. This must come before the pointers are gathered,
    // since inserting moves the strings.
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        // After a failed spawn the pid is unspecified, and the destructor must not kill whatever
        // it happens to name.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    stdout_ = pipe_fds[0];
}

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
    }
}

std::optional<int> SimulatorProcess::run_to_end(const std::string& program,
                                                std::vector<std::string> arguments,
                                                std::chrono::milliseconds timeout) {
    SimulatorProcess process(program, std::move(arguments));
    // On a timeout the child is still running here; the destructor of process then kills and reaps
    // it.
    return process.wait(timeout);
}

void SimulatorProcess::signal(int number) const {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

std::optional<std::string> SimulatorProcess::next_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{stdout_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        // One byte at a time, so nothing after the newline is taken from the pipe and the next
        // call starts at the next line.
        char c;
        // End of file wakes poll too, and read then gives 0, so a last line without a newline is
        // not returned.
        if (::read(stdout_, &c, 1) != 1) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

std::optional<std::uint16_t> SimulatorProcess::listening_port(std::chrono::milliseconds timeout) {
    constexpr std::string_view LISTENING = "listening on 127.0.0.1:";
    // Reads one line and no further, so call it before anything else takes that line.
    auto line = next_line(timeout);
    if (!line || !line->starts_with(LISTENING)) {
        return std::nullopt;
    }
    // Text that is not a number gives 0, which the range check refuses.
    int port = std::atoi(line->c_str() + LISTENING.size());
    if (port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<int> SimulatorProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The pid may be reused once reaped, so forget it before signal() or the destructor
            // can send to it.
            pid_ = -1;
            // An exit with status 3 gives 3; an end by SIGKILL (9) gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

} // namespace sim_common::testing
