/*
 * Lets a thread sleep until a deadline, a wake or a stop, keeping both signals as flags under one
 * lock so that one sent before the wait is not lost.
 */
#include "camera_protocol/wake_signal.hpp"

namespace camera_protocol {

void WakeSignal::wake() {
    {
        std::lock_guard guard(signal_lock_);
        woken_ = true;
    }
    changed_.notify_all();
}

void WakeSignal::stop() {
    {
        std::lock_guard guard(signal_lock_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool WakeSignal::stopped() const {
    std::lock_guard guard(signal_lock_);
    return stopped_;
}

WakeSignal::Waited WakeSignal::wait_until(Clock::time_point deadline) {
    std::unique_lock guard(signal_lock_);
    changed_.wait_until(guard, deadline, [this] { return woken_ || stopped_; });
    // Stop wins over a pending wake and stays set, so later waits return at once.
    if (stopped_) {
        return Waited::stopped;
    }
    if (woken_) {
        // Taking the wake clears it; several wakes before one wait count as one.
        woken_ = false;
        return Waited::woken;
    }
    return Waited::deadline;
}

} // namespace camera_protocol
