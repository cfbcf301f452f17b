/*
 * Turns SIGINT and SIGTERM into one process-wide flag. The first call installs the handler for
 * both, later calls just return the same flag, and nothing here clears it once set.
 */
#include "sim_common/stop_signal.hpp"

#include <csignal>
#include <mutex>

namespace sim_common {
namespace {

std::atomic<bool> STOP{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void request_stop(int) {
    STOP.store(true);
}

} // namespace

const std::atomic<bool>& stop_on_signals() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = request_stop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    });
    return STOP;
}

} // namespace sim_common
