// Lets one or more threads wait until a deadline, until another thread wakes
// them, or until they are told to stop for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace camera_protocol {

class WakeSignal {
  public:
    using Clock = std::chrono::steady_clock;

    // Why a wait returned. A stop outranks a wake that came with it.
    enum class Waited { deadline, woken, stopped };

    WakeSignal() = default;
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Ends the current or the next wait. A wake that comes before the wait is
    // kept, so none is lost; the wait that sees it uses it up.
    void wake();
    // Ends every wait from now on; there is no way back.
    void stop();
    bool stopped() const;

    Waited wait_until(Clock::time_point deadline);
    template <class Rep, class Period> Waited wait_for(std::chrono::duration<Rep, Period> limit) {
        return wait_until(Clock::now() + std::chrono::duration_cast<Clock::duration>(limit));
    }

  private:
    mutable std::mutex signal_lock_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool stopped_ = false;
};

} // namespace camera_protocol
