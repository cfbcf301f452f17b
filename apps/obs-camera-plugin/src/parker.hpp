// Lets one thread sleep until a deadline or until another thread wakes it.
// A wake that comes before the sleep is kept, so none is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace obs_camera_plugin {

class Parker {
  public:
    using Clock = std::chrono::steady_clock;

    void unpark() {
        {
            std::lock_guard guard(park_lock_);
            woken_ = true;
        }
        wake_.notify_all();
    }

    void park_until(Clock::time_point deadline) {
        std::unique_lock guard(park_lock_);
        wake_.wait_until(guard, deadline, [this] { return woken_; });
        woken_ = false;
    }

  private:
    std::mutex park_lock_;
    std::condition_variable wake_;
    bool woken_ = false;
};

} // namespace obs_camera_plugin
