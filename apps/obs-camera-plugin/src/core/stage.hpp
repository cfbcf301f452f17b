// What a source shows: the picture on screen and the hand-off of decoded
// pictures between the source's worker and the host's video thread, and the
// sound the worker plays.
//
// Locks: current_lock, then handoff_lock (in that order when both are held).
// Pictures are shown to the host under current_lock only.
#pragma once

#include "core/handoff.hpp"
#include "core/host.hpp"
#include "decode/decoder.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace obs_camera_plugin {

using Picture = decode::Image;
using PictureHandOff = HandOff<Picture>;

class Stage {
  public:
    // `host` outlives the stage.
    Stage(Host& host, std::uint64_t frame_interval_us) : host_(host), handoff_(frame_interval_us) {}
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    Host& host() const { return host_; }

    // Called by the host's video thread once per rendered frame: shows the
    // picture due for this frame, if any. A held picture is shown once: the
    // host keeps showing the last picture it was given, and showing it again
    // would cost a copy and a conversion of the whole picture every frame.
    void frame(std::uint64_t frame_time_ns, std::uint64_t interval_ns) {
        std::lock_guard current_guard(current_lock_);
        std::optional<TakenPicture<Picture>> taken;
        {
            std::lock_guard guard(handoff_lock_);
            taken = handoff_.take(frame_time_ns / 1000, interval_ns / 1000);
        }
        if (!taken) {
            return;
        }
        bool shown = host_.show(taken->picture, frame_time_ns);
        std::uint64_t output_us = host_.now_us();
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
        handoff_.record(PictureRecord{shown ? PictureOutcome::shown : PictureOutcome::not_shown,
                                      output_us, frame_time_ns / 1000, taken->sequence});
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
        host_.blank();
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

    // Shows `picture` at once and keeps it as the held picture, on screen
    // until another picture or a blank replaces it.
    bool hold(Picture picture) {
        std::lock_guard current_guard(current_lock_);
        bool shown = host_.show(picture, host_.now_us() * 1000);
        std::optional<Picture> previous = std::exchange(current_, std::move(picture));
        if (previous) {
            std::lock_guard guard(handoff_lock_);
            handoff_.release(std::move(*previous));
        }
        return shown;
    }

    void play(const SoundBlock& sound) { host_.play(sound); }

  private:
    Host& host_;
    std::mutex current_lock_;
    std::optional<Picture> current_;
    mutable std::mutex handoff_lock_;
    PictureHandOff handoff_;
};

} // namespace obs_camera_plugin
