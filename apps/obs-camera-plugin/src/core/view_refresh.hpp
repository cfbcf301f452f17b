// Paces the requests to rebuild a source's properties view. A rebuild runs on
// the host's window thread, so a status that flaps must not ask for one on
// every change: at most one request a second goes out, a change within that
// second waits for its end, and a view that already shows what it would show
// is not rebuilt.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace obs_camera_plugin {

class ViewRefresh {
  public:
    static constexpr std::uint64_t interval_us = 1'000'000;

    // The view is to show `shows` (a text that changes whenever what it shows
    // does). True when the host is to be asked now; otherwise the request
    // waits for `due` or is dropped because the view shows that already.
    bool ask(std::string shows, std::uint64_t now_us) {
        std::lock_guard guard(lock_);
        if (shows == asked_) {
            next_.reset();
            waiting_.store(false);
            return false;
        }
        if (last_us_ && now_us < *last_us_ + interval_us) {
            next_ = std::move(shows);
            waiting_.store(true);
            return false;
        }
        send(std::move(shows), now_us);
        return true;
    }

    // Whether a request that waited is due now. Cheap when none waits, so
    // that the host's frame tick can look every frame.
    bool due(std::uint64_t now_us) {
        if (!waiting_.load()) {
            return false;
        }
        std::lock_guard guard(lock_);
        if (!next_ || (last_us_ && now_us < *last_us_ + interval_us)) {
            return false;
        }
        std::string shows = std::move(*next_);
        send(std::move(shows), now_us);
        return true;
    }

  private:
    void send(std::string shows, std::uint64_t now_us) {
        asked_ = std::move(shows);
        next_.reset();
        waiting_.store(false);
        last_us_ = now_us;
    }

    std::mutex lock_; // a leaf
    std::atomic<bool> waiting_{false};
    std::optional<std::uint64_t> last_us_;
    std::optional<std::string> asked_;
    std::optional<std::string> next_;
};

} // namespace obs_camera_plugin
