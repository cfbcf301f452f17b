// The state a source's OBS callbacks share with its worker thread.
#pragma once

#include "camera_protocol/wake_signal.hpp"
#include "core/host.hpp"
#include "core/read_breaker.hpp"
#include "core/stage.hpp"
#include "core/view_refresh.hpp"
#include "decode/decoder.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace obs_camera_plugin {

// SettingsT is what the source's settings are (Settings for the camera
// source, hub::Target for the replay source); StatusCacheT is what its worker
// and properties view last learned (CameraStatusCache,
// replay::ReplayStatusCache). CameraSourceState and ReplaySourceState name the
// two.
//
// Locks: settings_lock, read_breaker_lock and status_lock, each alone, and the
// stage's and the view refresh's own (leaves). None is held across network or file I/O.
template <class SettingsT, class StatusCacheT> class SourceState {
  public:
    using Settings = SettingsT;
    using StatusCache = StatusCacheT;

    SourceState(std::shared_ptr<Host> host, Settings settings, std::uint64_t frame_interval_us)
        : host_(std::move(host)), settings_(std::move(settings)),
          stage_(*host_, frame_interval_us) {}
    SourceState(const SourceState&) = delete;
    SourceState& operator=(const SourceState&) = delete;

    // A copy of the settings and their generation, read together.
    std::pair<Settings, std::uint64_t> settings() const {
        std::lock_guard guard(settings_lock_);
        return {settings_, generation_.load()};
    }

    // Stores changed settings under a new generation and breaks the worker's
    // current read so that it starts over with them.
    void set(Settings next) {
        {
            std::lock_guard guard(settings_lock_);
            if (next == settings_) {
                return;
            }
            settings_ = std::move(next);
            generation_.fetch_add(1);
        }
        interrupt();
    }

    // Registers what breaks the worker's current read (none: nothing to break).
    void set_read_breaker(ReadBreaker next) {
        ReadBreaker old;
        {
            std::lock_guard guard(read_breaker_lock_);
            old = std::exchange(read_breaker_, std::move(next));
        }
        // `old` closes here, outside the lock.
    }

    void interrupt() {
        std::lock_guard guard(read_breaker_lock_);
        read_breaker_.interrupt();
    }

    std::uint64_t generation() const { return generation_.load(); }
    bool current(std::uint64_t generation) const { return generation_.load() == generation; }

    bool stopping() const { return signal_.stopped(); }
    // Stops the worker for good: ends its current and every later wait.
    void stop() { signal_.stop(); }
    // Ends the worker's current (or next) wait.
    void wake() { signal_.wake(); }
    // The worker waits here between looks at its stop flag and settings.
    void wait_until(camera_protocol::WakeSignal::Clock::time_point deadline) {
        signal_.wait_until(deadline);
    }
    bool active() const { return active_.load(); }
    void set_active(bool on) { active_.store(on); }

    Host& host() const { return *host_; }

    // Runs `f` on the cached status under its lock.
    template <class F> decltype(auto) with_status(F&& f) {
        std::lock_guard guard(status_lock_);
        return std::forward<F>(f)(status_);
    }

    // Has an open properties view rebuilt to show `shows` (what it will show,
    // as a text), at most once a second; a request within the second after
    // the last one waits for flush_view.
    void refresh_view(std::string shows) {
        if (view_refresh_.ask(std::move(shows), host_->now_us())) {
            host_->refresh_view();
        }
    }
    // Sends a rebuild request that waited, once its second is over. Called on
    // every frame tick.
    void flush_view() {
        if (view_refresh_.due(host_->now_us())) {
            host_->refresh_view();
        }
    }

    // The pictures and sound the source shows.
    Stage& stage() { return stage_; }
    const Stage& stage() const { return stage_; }

  private:
    const std::shared_ptr<Host> host_;

    mutable std::mutex settings_lock_;
    Settings settings_;
    std::atomic<std::uint64_t> generation_{0};

    std::mutex read_breaker_lock_;
    ReadBreaker read_breaker_;

    std::mutex status_lock_;
    StatusCache status_;

    Stage stage_;

    ViewRefresh view_refresh_;

    camera_protocol::WakeSignal signal_;
    std::atomic<bool> active_{false};
};

} // namespace obs_camera_plugin
