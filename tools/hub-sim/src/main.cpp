// hub-sim: a stand-in for the meet's hub on 127.0.0.1, for tests and demos.
#include "options.hpp"
#include "server.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The signal handler may only touch a lock-free atomic, which the assertion below checks when
// compiling. The server gets the flag by reference in run.
std::atomic<bool> STOP{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void request_stop(int) {
    STOP.store(true);
}

} // namespace

int main(int argc, char** argv) {
    // Skips the program name, which parse_options would refuse as an unexpected argument.
    auto options = hub_sim::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "hub-sim: " << options.error() << "\n" << hub_sim::usage();
        return 2;
    }
    if (options->help) {
        std::cout << hub_sim::usage();
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // The encoders' statistics are noise here; errors still show.
    av_log_set_level(AV_LOG_ERROR);

    // Declared before the server and so destroyed after it, because the log keeps a reference to
    // this mutex and may be called from any thread.
    std::mutex log_mutex;
    hub_sim::Log log = [&log_mutex](const std::string& line) {
        std::lock_guard lock(log_mutex);
        std::cerr << "hub-sim: " << line << std::endl;
    };
    auto server = hub_sim::Server::open(std::move(options).value(), log);
    if (!server) {
        std::cerr << "hub-sim: " << server.error() << "\n";
        return 1;
    }
    // Prints the server's own port, since --port 0 leaves the choice open, and flushes so that a
    // waiting program can read it at once.
    std::cout << "listening on 127.0.0.1:" << (*server)->port() << std::endl;
    (*server)->run(STOP);
    return 0;
}
