/*
 * Runs a helper program behind a pipe and reads its output line by line. The object owns the
 * process id and the pipe's read end; a move hands both over, and -1 marks either as gone.
 * read_line gathers bytes in pending_ until a line is complete, and listening_port builds on it to
 * parse a simulator's first line. stop ends and reaps the child, and also runs on destruction and
 * before a move assignment.
 */
#include "obs_harness/child_process.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace obs_harness {

// An empty result means the pipe or the fork failed. A program that cannot be executed still
// yields an object: its child exits with 127, and read_line then finds the end of the output.
std::optional<ChildProcess> ChildProcess::start(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                bool merge_stderr) {
    int pipe_ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of executed programs; the copies dup2
    // makes do not carry the flag, so the child's output survives execv.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Taken before the fork so the child can tell if its parent died before the death signal was
    // set up; no signal would come for that.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        // A test killed on its time-out leaves no helper behind (a private
        // avahi-daemon left running would keep the next one from starting).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        if (merge_stderr) {
            ::dup2(pipe_ends[1], STDERR_FILENO);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    // With our write end closed, reading reaches end of file once the last copy in the child is
    // gone.
    return ChildProcess(pid, pipe_ends[0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), output_(other.output_), pending_(std::move(other.pending_)) {
    other.pid_ = -1;
    other.output_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        output_ = other.output_;
        pending_ = std::move(other.pending_);
        other.pid_ = -1;
        other.output_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

// Lines already buffered are returned even with a zero timeout. After a time-out a partial line
// stays in pending_, and the next call continues it.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd waiting{output_, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the deadline decides.
        if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ > 0) {
        ::kill(pid_, SIGCONT); // a frozen child could not act on the SIGTERM
        ::kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + grace;
        int status = 0;
        // Zero means the child is still running; any other result ends the wait.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Forgetting the id makes a second stop harmless and keeps later signals from reaching an
        // unrelated process that was given the same id.
        pid_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

void ChildProcess::send_signal(int signal_number) const {
    // The check matters because kill with -1 would signal every process we may signal.
    if (pid_ > 0) {
        ::kill(pid_, signal_number);
    }
}

std::optional<int> listening_port(ChildProcess& child, std::chrono::milliseconds timeout) {
    auto line = child.read_line(timeout);
    const std::string prefix = "listening on 127.0.0.1:";
    if (!line || line->rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    int port = 0;
    const char* first = line->data() + prefix.size();
    const char* last = line->data() + line->size();
    auto [end, error] = std::from_chars(first, last, port);
    // The number must fill the rest of the line, so "8080x" is rejected although its digits parse.
    if (error != std::errc() || end != last || port <= 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

} // namespace obs_harness
