// A host that records what the engine asks of it, for tests without OBS.
#pragma once

#include "core/host.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace obs_camera_plugin::testing {

// Stores the essentials of each call under one mutex, so that engine threads can report while a
// test reads copies. The test can also steer it, by fixing the clock or making show return false.
class RecordingHost final : public Host {
  public:
    struct Sound {
        // The size of the block's samples as handed over, not divided by channels; the sound
        // itself is not kept.
        std::size_t samples = 0;
        std::uint32_t channels = 0;
        std::uint64_t timestamp_ns = 0;
    };

    std::uint64_t now_us() const override {
        {
            std::lock_guard guard(lock_);
            // A fixed clock wins; otherwise the time is the steady clock's, in microseconds, good
            // for differences but not as a date.
            if (clock_us_) {
                return *clock_us_;
            }
        }
        auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    void write_log(int level, std::string_view text) const override {
        std::lock_guard guard(lock_);
        // Copies the text, since the view may not outlive the call.
        lines_.emplace_back(level, std::string(text));
    }
    bool show(const decode::Image& picture, std::uint64_t timestamp_ns) override {
        // The empty callback is there for the return value alone: whether the picture could be
        // offered as planes.
        bool layout = picture.with_planes([](const decode::Planes&) {});
        std::lock_guard guard(lock_);
        // Recorded before the outcome is known, so shown also lists pictures that were refused.
        shown_.push_back(timestamp_ns);
        if (on_show_) {
            // The mutex is not recursive, so a callback that calls back into this host would
            // deadlock.
            on_show_(picture);
        }
        return layout && !refusing_;
    }
    void blank() override {
        std::lock_guard guard(lock_);
        ++blanks_;
    }
    void play(const SoundBlock& sound) override {
        std::lock_guard guard(lock_);
        sounds_.push_back(Sound{sound.samples.size(), sound.channels, sound.timestamp_ns});
    }
    void refresh_view() override {
        std::lock_guard guard(lock_);
        ++refreshes_;
    }

    // Runs `f` on every picture shown (on the showing thread, under the lock).
    void on_show(std::function<void(const decode::Image&)> f) {
        std::lock_guard guard(lock_);
        on_show_ = std::move(f);
    }
    // From now on every picture fails to show, as one OBS cannot take.
    void refuse_pictures(bool on) {
        std::lock_guard guard(lock_);
        refusing_ = on;
    }

    std::vector<std::pair<int, std::string>> lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    std::vector<std::uint64_t> shown() const {
        std::lock_guard guard(lock_);
        return shown_;
    }
    std::vector<Sound> sounds() const {
        std::lock_guard guard(lock_);
        return sounds_;
    }
    int blanks() const {
        std::lock_guard guard(lock_);
        return blanks_;
    }
    // From now on the clock reads `now_us` until set again.
    void set_clock(std::uint64_t now_us) {
        std::lock_guard guard(lock_);
        clock_us_ = now_us;
    }
    int refreshes() const {
        std::lock_guard guard(lock_);
        return refreshes_;
    }

  private:
    mutable std::mutex lock_;
    // Mutable, like the lock, because write_log is const and still records.
    mutable std::vector<std::pair<int, std::string>> lines_;
    std::vector<std::uint64_t> shown_;
    std::vector<Sound> sounds_;
    std::function<void(const decode::Image&)> on_show_;
    bool refusing_ = false;
    int blanks_ = 0;
    int refreshes_ = 0;
    // Empty means the steady clock; a set value of 0 is still a fixed clock.
    std::optional<std::uint64_t> clock_us_;
};

} // namespace obs_camera_plugin::testing
