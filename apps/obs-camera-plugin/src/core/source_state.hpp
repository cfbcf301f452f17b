// The state a source's OBS callbacks share with its worker thread.
#pragma once

#include "camera/settings.hpp"
#include "camera/status_cache.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wake_signal.hpp"
#include "core/host.hpp"
#include "core/stage.hpp"
#include "decode/decoder.hpp"
#include "direct/subscriber.hpp"
#include "replay/status_cache.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace obs_camera_plugin {

// Through a reading another thread can break the worker's blocked read: one
// of a duplicate of the socket it reads from, shared ownership of the direct
// service's subscriber it waits on, or of the breaker of a connection being
// opened; or nothing.
class Reading {
  public:
    Reading() = default;
    Reading(std::nullopt_t) {}
    Reading(camera_protocol::Socket socket) : socket_(std::move(socket)) {}
    Reading(std::shared_ptr<direct::Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}
    Reading(std::shared_ptr<camera_protocol::WaitBreaker> opening) : opening_(std::move(opening)) {}

    explicit operator bool() const {
        return socket_.is_open() || subscriber_ != nullptr || opening_ != nullptr;
    }

    // Breaks the worker's read: shuts the socket's reading down, or wakes the
    // subscriber.
    void interrupt() const {
        if (socket_.is_open()) {
            // The read side only, so that the worker can still say goodbye
            // with a close frame.
            socket_.shutdown_read();
        }
        if (subscriber_) {
            subscriber_->wake();
        }
        if (opening_) {
            opening_->end();
        }
    }

  private:
    camera_protocol::Socket socket_;
    std::shared_ptr<direct::Subscriber> subscriber_;
    std::shared_ptr<camera_protocol::WaitBreaker> opening_;
};

// S is Settings for the camera source and hub::Target for the replay source.
//
// Locks: settings_lock, reading_lock and status_lock, each alone, and the
// stage's own. None is held across network or file I/O.
template <class S> class Shared {
  public:
    static constexpr bool is_camera = std::is_same_v<S, Settings>;
    using StatusCache = std::conditional_t<is_camera, CameraStatusCache, replay::ReplayStatusCache>;

    Shared(std::shared_ptr<Host> host, S settings, std::uint64_t frame_interval_us)
        : host_(std::move(host)), settings_(std::move(settings)),
          stage_(*host_, frame_interval_us) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // A copy of the settings and their generation, read together.
    std::pair<S, std::uint64_t> settings() const {
        std::lock_guard guard(settings_lock_);
        return {settings_, generation_.load()};
    }

    // Stores changed settings under a new generation and breaks the worker's
    // current read so that it starts over with them.
    void set(S next) {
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

    void read(Reading next) {
        Reading old;
        {
            std::lock_guard guard(reading_lock_);
            old = std::exchange(reading_, std::move(next));
        }
        // `old` closes here, outside the lock.
    }

    void interrupt() {
        std::lock_guard guard(reading_lock_);
        reading_.interrupt();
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

    // Has an open properties view rebuilt.
    void refresh_view() const { host_->refresh_view(); }

    // The pictures and sound the source shows.
    Stage& stage() { return stage_; }
    const Stage& stage() const { return stage_; }

  private:
    const std::shared_ptr<Host> host_;

    mutable std::mutex settings_lock_;
    S settings_;
    std::atomic<std::uint64_t> generation_{0};

    std::mutex reading_lock_;
    Reading reading_;

    std::mutex status_lock_;
    StatusCache status_;

    Stage stage_;

    camera_protocol::WakeSignal signal_;
    std::atomic<bool> active_{false};
};

using CameraShared = Shared<Settings>;
using ReplayShared = Shared<hub::Target>;

} // namespace obs_camera_plugin
