// The state a source's OBS callbacks share with its worker thread.
#pragma once

#include "camera_properties.hpp"
#include "camera_protocol/socket.hpp"
#include "parker.hpp"
#include "replay/properties.hpp"
#include "settings.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <obs.h>
#include <obs.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace obs_camera_plugin {

// Through a reading another thread can break the worker's blocked read: a
// duplicate of the socket it reads from.
using Reading = std::optional<camera_protocol::Socket>;

// S is Settings for the camera source and hub::Target for the replay source.
//
// Locks, each alone: settings_lock, reading_lock, properties_lock. None is
// held together with another, and none across I/O or a call into OBS.
template <class S> class Shared {
  public:
    static constexpr bool is_camera = std::is_same_v<S, Settings>;
    using Properties = std::conditional_t<is_camera, CameraProperties, replay::ReplayProperties>;

    Shared(obs_source_t* source, S settings)
        : source_(source), weak_source_(obs_source_get_weak_source(source)),
          settings_(std::move(settings)) {}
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
        if (reading_) {
            reading_->shutdown_both();
        }
    }

    std::uint64_t generation() const { return generation_.load(); }
    bool current(std::uint64_t generation) const { return generation_.load() == generation; }

    bool stopping() const { return stop_.load(); }
    void stop() { stop_.store(true); }
    bool active() const { return active_.load(); }
    void set_active(bool on) { active_.store(on); }

    obs_source_t* source() const { return source_; }

    // Runs `f` on the view state under its lock.
    template <class F> decltype(auto) with_properties(F&& f) {
        std::lock_guard guard(properties_lock_);
        return std::forward<F>(f)(properties_);
    }

    // Asks OBS to rebuild an open properties view, if the source still exists.
    void refresh_view() const {
        OBSSourceAutoRelease strong = obs_weak_source_get_source(weak_source_);
        if (strong) {
            obs_source_update_properties(strong);
        }
    }

    // Called by OBS's video thread once per rendered frame with that frame's
    // time. No decoded pictures reach this record yet, so nothing is due.
    void frame(std::uint64_t /*frame_time_ns*/, std::uint64_t /*interval_ns*/) {}

    // Wakes the worker from its wait.
    Parker parker;

  private:
    obs_source_t* source_;
    OBSWeakSourceAutoRelease weak_source_;

    mutable std::mutex settings_lock_;
    S settings_;
    std::atomic<std::uint64_t> generation_{0};

    std::mutex reading_lock_;
    Reading reading_;

    std::mutex properties_lock_;
    Properties properties_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> active_{false};
};

using CameraShared = Shared<Settings>;
using ReplayShared = Shared<hub::Target>;

} // namespace obs_camera_plugin
