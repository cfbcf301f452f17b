// The state a source's OBS callbacks share with its worker thread.
#pragma once

#include "camera_properties.hpp"
#include "camera_protocol/pacing.hpp"
#include "camera_protocol/socket.hpp"
#include "decode/decoder.hpp"
#include "direct/subscriber.hpp"
#include "handoff.hpp"
#include "output.hpp"
#include "parker.hpp"
#include "replay/properties.hpp"
#include "settings.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <obs.h>
#include <obs.hpp>
#include <optional>
#include <span>
#include <type_traits>
#include <util/platform.h>
#include <utility>
#include <vector>

namespace obs_camera_plugin {

// Through a reading another thread can break the worker's blocked read: one
// of a duplicate of the socket it reads from, or shared ownership of the
// direct service's subscriber it waits on; or nothing.
class Reading {
  public:
    Reading() = default;
    Reading(std::nullopt_t) {}
    Reading(camera_protocol::Socket socket) : socket_(std::move(socket)) {}
    Reading(std::shared_ptr<direct::Subscriber> subscriber) : subscriber_(std::move(subscriber)) {}

    explicit operator bool() const { return socket_.is_open() || subscriber_ != nullptr; }

    // Breaks the worker's read: shuts the socket down, or wakes the subscriber.
    void interrupt() const {
        if (socket_.is_open()) {
            socket_.shutdown_both();
        }
        if (subscriber_) {
            subscriber_->wake();
        }
    }

  private:
    camera_protocol::Socket socket_;
    std::shared_ptr<direct::Subscriber> subscriber_;
};

using Picture = decode::Image;
using PictureHandOff = HandOff<Picture>;

// S is Settings for the camera source and hub::Target for the replay source.
//
// Locks: current_lock, then handoff_lock (in that order when both are held);
// settings_lock, reading_lock and properties_lock each alone. None is held
// across network or file I/O; picture output to OBS happens under
// current_lock only.
template <class S> class Shared {
  public:
    static constexpr bool is_camera = std::is_same_v<S, Settings>;
    using Properties = std::conditional_t<is_camera, CameraProperties, replay::ReplayProperties>;

    Shared(obs_source_t* source, S settings)
        : source_(source), weak_source_(obs_source_get_weak_source(source)),
          settings_(std::move(settings)), handoff_(obs_get_frame_interval_ns() / 1000) {}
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

    // Called by OBS's video thread once per rendered frame: outputs the
    // picture due for this frame, or shows the held picture again.
    void frame(std::uint64_t frame_time_ns, std::uint64_t interval_ns) {
        std::lock_guard current_guard(current_lock_);
        std::optional<Taken<Picture>> taken;
        {
            std::lock_guard guard(handoff_lock_);
            taken = handoff_.take(frame_time_ns / 1000, interval_ns / 1000);
        }
        if (!taken) {
            if (current_) {
                output_picture(source_, *current_, frame_time_ns);
            }
            return;
        }
        bool shown = output_picture(source_, taken->picture, frame_time_ns);
        std::uint64_t output_us = obs_now_us();
        std::optional<Picture> released;
        std::optional<Picture> shown_released;
        if (shown && taken->hold) {
            released = std::exchange(current_, std::move(taken->picture));
        } else {
            released = std::exchange(current_, std::nullopt);
            shown_released.emplace(std::move(taken->picture));
        }
        std::lock_guard guard(handoff_lock_);
        if (released) {
            handoff_.release(std::move(*released));
        }
        if (shown_released) {
            handoff_.release(std::move(*shown_released));
        }
        if (taken->hold) {
            handoff_.set_last_held(LastHeld{taken->sequence, !shown, frame_time_ns / 1000});
        }
        handoff_.record(PictureRecord{shown ? Outcome::shown : Outcome::not_shown, output_us,
                                      frame_time_ns / 1000, taken->sequence});
    }

    // Blanks the source and drops every picture waiting or held.
    void clear() {
        std::lock_guard current_guard(current_lock_);
        {
            std::lock_guard guard(handoff_lock_);
            if (current_) {
                handoff_.release(std::move(*current_));
                current_.reset();
            }
            handoff_.clear();
        }
        output_blank(source_);
    }

    // Empties the hand-off and moves its spare pictures and records out; the
    // source keeps showing what it shows.
    void reset(std::vector<Picture>& spares, std::vector<PictureRecord>& records) {
        std::lock_guard current_guard(current_lock_);
        std::lock_guard guard(handoff_lock_);
        handoff_.clear();
        handoff_.drain(spares, records);
    }

    void drain(std::vector<Picture>& spares, std::vector<PictureRecord>& records) {
        std::lock_guard guard(handoff_lock_);
        handoff_.drain(spares, records);
    }

    // Pictures in the hand-off due later than `time_us`.
    std::size_t ahead(std::uint64_t time_us) const {
        std::lock_guard guard(handoff_lock_);
        return handoff_.ahead(time_us);
    }

    std::size_t waiting() const {
        std::lock_guard guard(handoff_lock_);
        return handoff_.waiting();
    }

    std::uint64_t frame_interval_us() const {
        std::lock_guard guard(handoff_lock_);
        return handoff_.frame_interval_us();
    }

    std::optional<LastHeld> last_held() const {
        std::lock_guard guard(handoff_lock_);
        return handoff_.last_held();
    }

    // Appends a picture to the hand-off when fewer than four wait; a refused
    // picture is handed back.
    std::optional<Picture> offer(std::uint64_t sequence, std::uint64_t due_us, bool hold,
                                 Picture picture) {
        std::lock_guard guard(handoff_lock_);
        return handoff_.offer(sequence, due_us, hold, std::move(picture));
    }

    // Shows `picture` at once and keeps it as the held picture.
    bool hold(Picture picture) {
        std::lock_guard current_guard(current_lock_);
        bool shown = output_picture(source_, picture, os_gettime_ns());
        std::optional<Picture> previous = std::exchange(current_, std::move(picture));
        if (previous) {
            std::lock_guard guard(handoff_lock_);
            handoff_.release(std::move(*previous));
        }
        return shown;
    }

    void play(std::span<const float> samples, std::uint32_t channels, std::uint32_t sample_rate,
              const camera_protocol::Placement& placement, std::vector<float>& scratch) {
        output_sound(source_, samples, channels, sample_rate, placement, scratch);
    }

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

    std::mutex current_lock_;
    std::optional<Picture> current_;
    mutable std::mutex handoff_lock_;
    PictureHandOff handoff_;

    std::atomic<bool> stop_{false};
    std::atomic<bool> active_{false};
};

using CameraShared = Shared<Settings>;
using ReplayShared = Shared<hub::Target>;

} // namespace obs_camera_plugin
