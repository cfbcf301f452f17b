/*
 * Runs the hub-sim program as a child process and checks it from outside: the line it prints, its
 * HTTP answer and its exit status. Child starts the program in its constructor, so a test asks
 * started() before it relies on the rest. wait() and the destructor share pid_, where -1 means
 * there is nothing left to kill or reap.
 */
#include "client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; through it the child gets the test's own
// environment.
extern char** environ;

namespace hub_sim {
namespace {

// hub-sim run as a child process with its stdout on a pipe; killed and reaped
// when the test leaves, whatever happened.
class Child {
  public:
    explicit Child(std::vector<std::string> arguments) {
        int pipe_fds[2];
        // O_CLOEXEC keeps both pipe ends out of the started program; the copy that dup2 makes as
        // its stdout does not carry the flag.
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        // Goes in before the pointers are taken, since inserting moves the strings.
        arguments.insert(arguments.begin(), HUB_SIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, HUB_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        // The parent's write end is closed next; if it stayed open, a child that ended without
        // printing would never show as end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        stdout_ = pipe_fds[0];
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
        }
    }

    bool started() const { return pid_ > 0; }
    // Needs a started child that wait() has not reaped: pid_ is -1 otherwise, which kill takes as
    // every process it may signal.
    void signal(int number) const { ::kill(pid_, number); }

    // The first line on stdout, within `timeout`.
    std::optional<std::string> first_line(std::chrono::milliseconds timeout) {
        // One deadline covers the whole line. Reading byte by byte takes nothing beyond the
        // newline; if the output ends before one, the part read is dropped.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd waiting{stdout_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char c;
            if (::read(stdout_, &c, 1) != 1) {
                return std::nullopt;
            }
            if (c == '\n') {
                return line;
            }
            line.push_back(c);
        }
    }

    // The exit status once it has ended within `timeout`; none if it is still running.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may go to another process, which the destructor must not
                // kill.
                pid_ = -1;
                // An end by signal gives 128 plus its number, so SIGTERM is 143 and cannot pass
                // for a clean 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
};

constexpr std::string_view LISTENING = "listening on 127.0.0.1:";

TEST(HubSimProgram, ServesOnAPickedPortAndStopsCleanlyOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        Child child({"--port", "0", "--camera", "id=cam1,name=Platform A main,size=160x90",
                     "--loop-seconds", "0.5"});
        ASSERT_TRUE(child.started());
        auto line = child.first_line(std::chrono::seconds(20));
        ASSERT_TRUE(line);
        ASSERT_TRUE(line->starts_with(LISTENING)) << *line;
        // Port 0 had the system pick a free port, so the real one is read from the line, after the
        // 23 characters of the prefix.
        auto port = static_cast<std::uint16_t>(std::stoi(line->substr(LISTENING.size())));

        auto answer = testing::http_get(port, "/local/camera/v1/cameras");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status_line, "HTTP/1.1 200 OK");
        EXPECT_NE(answer->body.find("\"Platform A main\""), std::string::npos);

        child.signal(signal);
        // A child that is still running gives no value, which differs from 0 and fails as well.
        EXPECT_EQ(child.wait(std::chrono::seconds(5)), 0) << "signal " << signal;
    }
}

TEST(HubSimProgram, ExitStatusFollowsTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // The last run gets no signal and must end by itself after 0.3 seconds.
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--bogus"}, 2},
        {{"--camera", "id=a,size=3x3"}, 2},
        {{"--port", "0", "--stop-after-seconds", "0.3"}, 0},
    };
    for (const Case& c : cases) {
        Child child(c.arguments);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(std::chrono::seconds(10)), c.status) << c.arguments.front();
    }
}

} // namespace
} // namespace hub_sim
