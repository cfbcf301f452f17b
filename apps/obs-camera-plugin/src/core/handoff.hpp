// The meeting point between a source's worker, which decodes pictures ahead of
// time and gives each a due time, and OBS's video thread, which asks once per
// rendered frame which picture to show. All times are microseconds on OBS's
// clock. The owner guards a hand-off with its own lock; the class itself does
// no locking.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace obs_camera_plugin {

enum class PictureOutcome : std::uint8_t {
    not_shown = 0, // dropped, or the output to OBS failed
    shown = 1,
};

// What OBS's side did with one picture, reported back to the worker so that it
// can write the picture's timing log row.
struct PictureRecord {
    PictureOutcome outcome = PictureOutcome::not_shown;
    std::uint64_t output_us = 0; // when the picture was output; 0 when dropped
    std::uint64_t frame_us = 0;  // OBS's frame time of that output; 0 when dropped
    std::uint64_t sequence = 0;

    friend bool operator==(const PictureRecord&, const PictureRecord&) = default;
};

// The last picture with the hold flag that OBS's thread output; the replay
// playback waits on it.
struct LastHeld {
    std::uint64_t sequence = 0;
    bool output_failed = false;
    std::uint64_t frame_us = 0;

    friend bool operator==(const LastHeld&, const LastHeld&) = default;
};

template <class Picture> struct WaitingPicture {
    Picture picture;
    std::uint64_t sequence = 0;
    std::uint64_t due_us = 0;
    bool hold = false;
};

// A picture leaves the hand-off with everything it waited with.
template <class Picture> using TakenPicture = WaitingPicture<Picture>;

// Picture is a movable handle whose destruction releases it. Releasing a
// decoded picture can be costly, so pictures dropped or released here are
// parked in the spare list for the worker to free on its own thread.
//
// Every list is reserved at its bound when the hand-off is made and never
// grows past it, so that `take`, which runs once per OBS frame, never
// allocates.
template <class Picture> class HandOff {
  public:
    static constexpr std::size_t most_waiting = 4;
    static constexpr std::size_t most_spares = 4;
    static constexpr std::size_t most_records = 32;
    static constexpr std::uint64_t default_frame_interval_us = 16'667;

    explicit HandOff(std::uint64_t frame_interval_us)
        : frame_interval_us_(frame_interval_us != 0 ? frame_interval_us
                                                    : default_frame_interval_us) {
        waiting_.reserve(most_waiting);
        spares_.reserve(most_spares);
        records_.reserve(most_records);
    }

    // The picture to output for the OBS frame at `now_us`, or none. Chooses so
    // that shown pictures keep an even cadence on OBS's frame clock even when
    // due times and frames do not line up; pictures passed over are dropped.
    // A non-zero `frame_interval_us` replaces the stored frame interval.
    std::optional<TakenPicture<Picture>> take(std::uint64_t now_us,
                                              std::uint64_t frame_interval_us) {
        if (frame_interval_us != 0) {
            frame_interval_us_ = frame_interval_us;
        }
        const std::size_t n = waiting_.size();
        if (n == 0) {
            return std::nullopt;
        }
        const auto f = static_cast<std::int64_t>(frame_interval_us_);
        const std::int64_t tolerance = std::min<std::int64_t>(f / 4, 3'000);

        // i: the latest picture already due; j: the one after it.
        std::optional<std::size_t> i;
        for (std::size_t k = 0; k < n; ++k) {
            if (since(now_us, due(k)) >= 0) {
                i = k;
            }
        }
        const std::size_t j = i ? *i + 1 : 0;

        if (!last_taken_) {
            if (!i) {
                return std::nullopt;
            }
            return pick(*i, now_us);
        }

        const std::uint64_t last_due = last_taken_->due_us;
        const std::uint64_t expected = last_due + frame_interval_us_;
        const std::int64_t elapsed = since(now_us, last_taken_->taken_us);

        if (j < n && since(due(j), now_us) <= tolerance) {
            if (!i) {
                // Only the front is nearly due: show it early only if waiting
                // for it would stretch the gap since the last picture.
                if (since(due(j), last_due) < elapsed + f / 2) {
                    return pick(j, now_us);
                }
                return std::nullopt;
            }
            if (distance(due(j), expected) < distance(due(*i), expected)) {
                return pick(j, now_us);
            }
            return pick(*i, now_us);
        }
        if (!i) {
            return std::nullopt;
        }
        if (since(now_us, due(*i)) >= tolerance) {
            return pick(*i, now_us);
        }
        if (*i == 0) {
            if (since(due(0), last_due) <= elapsed + f / 2) {
                return pick(0, now_us);
            }
            return std::nullopt;
        }
        if (distance(due(*i - 1), expected) < distance(due(*i), expected)) {
            return pick(*i - 1, now_us);
        }
        return pick(*i, now_us);
    }

    // Drops every waiting picture (each with a not-shown record) and forgets
    // the last taken and last held pictures.
    void clear() {
        drop_front(waiting_.size());
        last_taken_.reset();
        last_held_.reset();
    }

    // Appends a picture to the waiting queue when fewer than four wait; due
    // times must not decrease from one offer to the next. Gives back none when
    // the picture was taken in, or the refused picture for the caller to keep
    // or release.
    std::optional<Picture> offer(std::uint64_t sequence, std::uint64_t due_us, bool hold,
                                 Picture picture) {
        if (waiting_.size() >= most_waiting) {
            return std::optional<Picture>(std::move(picture));
        }
        waiting_.push_back(WaitingPicture<Picture>{std::move(picture), sequence, due_us, hold});
        return std::nullopt;
    }

    std::size_t waiting() const { return waiting_.size(); }

    // How many waiting pictures are due later than `time_us`.
    std::size_t ahead(std::uint64_t time_us) const {
        return static_cast<std::size_t>(std::count_if(
            waiting_.begin(), waiting_.end(),
            [time_us](const WaitingPicture<Picture>& w) { return w.due_us > time_us; }));
    }

    // Parks a picture OBS's thread no longer needs for the worker to free; when
    // four are already parked it is freed here and now.
    void release(Picture picture) {
        if (spares_.size() < most_spares) {
            spares_.push_back(std::move(picture));
        }
    }

    // Appends a record for the worker; discarded when 32 are already pending,
    // and that picture then gets no timing log row.
    void record(const PictureRecord& record) {
        if (records_.size() < most_records) {
            records_.push_back(record);
        }
    }

    void set_last_held(const LastHeld& held) { last_held_ = held; }
    std::optional<LastHeld> last_held() const { return last_held_; }

    // Moves the spare pictures and pending records to the end of the caller's
    // lists. The hand-off keeps its own capacity.
    void drain(std::vector<Picture>& spares, std::vector<PictureRecord>& records) {
        for (Picture& picture : spares_) {
            spares.push_back(std::move(picture));
        }
        spares_.clear();
        records.insert(records.end(), records_.begin(), records_.end());
        records_.clear();
    }

    std::uint64_t frame_interval_us() const { return frame_interval_us_; }

  private:
    struct LastTaken {
        std::uint64_t due_us;
        std::uint64_t taken_us;
    };

    // Signed difference of two clock readings.
    static std::int64_t since(std::uint64_t later, std::uint64_t earlier) {
        return static_cast<std::int64_t>(later - earlier);
    }
    static std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
        return a >= b ? a - b : b - a;
    }

    std::uint64_t due(std::size_t k) const { return waiting_[k].due_us; }

    // Drops the pictures in front of `k` and takes picture `k` out.
    TakenPicture<Picture> pick(std::size_t k, std::uint64_t now_us) {
        drop_front(k);
        TakenPicture<Picture> taken = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        last_taken_ = LastTaken{taken.due_us, now_us};
        return taken;
    }

    void drop_front(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            record(PictureRecord{PictureOutcome::not_shown, 0, 0, waiting_[k].sequence});
            release(std::move(waiting_[k].picture));
        }
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    }

    std::vector<WaitingPicture<Picture>> waiting_;
    std::vector<Picture> spares_;
    std::vector<PictureRecord> records_;
    std::optional<LastTaken> last_taken_;
    std::optional<LastHeld> last_held_;
    std::uint64_t frame_interval_us_;
};

} // namespace obs_camera_plugin
