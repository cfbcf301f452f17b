// One replay clip: a stretch of a camera's recording that Orvanta streams
// ahead of time (its stream config and video frames, epoch = task), shown
// frozen on its first picture until Orvanta says Play, then handed to the
// stage at its capture spacing stretched by the replay speed, decoding just
// ahead of time. Frames stay compressed until needed and at most one decoded
// picture waits ahead of the hand-off, so memory stays near the clip's
// compressed size.
#pragma once

#include "replay/screen.hpp"

#include "camera_protocol/wire.hpp"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::replay {

// What a step of the player came to.
struct Outcome {
    enum class Kind : std::uint8_t {
        nothing,
        clip_error, // the clip cannot play; the session goes on
        fatal,      // talking to Orvanta failed; the session ends
    };
    Kind kind = Kind::nothing;
    std::string text{};

    static Outcome clip_failed(std::string text) { return {Kind::clip_error, std::move(text)}; }
    static Outcome failed(std::string text) { return {Kind::fatal, std::move(text)}; }
};

class Clip {
  public:
    // The accepted frames of one clip cost at most this much memory: their
    // data, and what each waiting frame costs beside it (sample_overhead).
    static constexpr std::uint64_t most_bytes = 50'331'648;
    // Pictures go to the stage this long before they are due.
    static constexpr std::uint64_t lead_us = 40'000;
    // Retry interval while the hand-off is full or the last picture is not
    // yet on screen.
    static constexpr std::uint64_t retry_us = 2'000;

    enum class State : std::uint8_t { configuring, first_picture, ready, playing, done };

    // An empty clip; `speed` is 1-100 percent.
    explicit Clip(const wire::Clip& message);

    std::uint32_t task() const { return task_; }
    State state() const { return state_; }
    bool playing() const { return state_ == State::playing; }

    // The clip's stream config: a decoder for it, or a clip error.
    Outcome configure(const wire::StreamConfig& config, Screen& screen);
    // A video frame of the clip's stream.
    Outcome frame(const wire::Frame& frame, Screen& screen);
    // Orvanta's Play: starts playing at `now_us` when the first picture is
    // on screen; ignored before.
    void play(std::uint64_t now_us, Screen& screen);

    // Hands the next picture to the stage when it is time, sends Done when
    // the last has been on screen for its span, and decodes one picture ahead.
    Outcome step(std::uint64_t now_us, Screen& screen);
    // When the player must step again.
    std::uint64_t wake_at(std::uint64_t now_us) const;

    // "task {}: {}" at info level.
    void log(const Screen& screen, std::string_view text) const;

    // What the accepted frames cost against most_bytes so far.
    std::uint64_t cost() const { return cost_; }
    // How many frames from the first shown picture on the clip may have: as
    // many as its length holds at its stream's frame rate, with room for a
    // camera clock that runs a little fast.
    static std::uint64_t most_frames(std::uint64_t span_us, std::uint16_t fps);

  private:
    struct Sample {
        std::vector<std::uint8_t> data;
        std::uint64_t capture_us = 0;
        std::uint32_t duration_us = 0;
    };
    // What one waiting frame costs beside its data bytes: its sample in the
    // queue (with its share of the queue's blocks) and its data's heap block
    // (the allocator's header and rounding). Frames of no or one byte would
    // otherwise pile up at no cost.
    static constexpr std::uint64_t sample_overhead = sizeof(Sample) + 48;
    struct Pending {
        Picture picture;
        std::uint64_t capture_us = 0;
        std::uint32_t duration_us = 0;
    };

    Outcome first_picture(const wire::Frame& frame, Screen& screen);
    Outcome offer(std::uint64_t now_us, Screen& screen);
    Outcome look_for_last(std::uint64_t now_us, const Screen& screen);
    Outcome decode_next(Screen& screen);
    // Microseconds from `start_` at which a picture captured at `capture_us` is due.
    std::uint64_t due_us(std::uint64_t capture_us) const;
    std::uint64_t stretched(std::uint64_t span_us) const;
    std::uint64_t offer_at(std::uint64_t due) const;

    const std::uint32_t task_;
    const std::uint64_t from_us_;
    const std::uint64_t to_us_;
    const std::uint8_t speed_;
    State state_ = State::configuring;

    std::uint32_t expected_seq_ = 0;
    std::uint64_t last_capture_us_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t cost_ = 0;
    // Frames from the first shown picture on, and how many there may be.
    std::uint64_t shown_frames_ = 0;
    std::uint64_t most_frames_ = 0;
    std::deque<Sample> samples_;
    std::optional<Pending> pending_;
    std::uint32_t first_duration_us_ = 0;

    std::uint64_t start_us_ = 0;
    std::uint64_t not_before_us_ = 0;
    std::uint64_t offered_ = 0;
    bool last_offered_ = false;
    std::uint64_t last_span_us_ = 0;
    std::uint64_t next_check_us_ = 0;
    std::optional<std::uint64_t> end_us_;
};

// The session's clip slot: at most one clip.
class Replay {
  public:
    const std::optional<Clip>& clip() const { return clip_; }
    bool playing() const { return clip_ && clip_->playing(); }

    // One message of the replay watch, arrived at `now_us`: a new clip
    // replaces the current one, the clip's stream config and video frames go
    // to it, Play starts it and End drops it; the rest is ignored.
    Outcome handle(const wire::HubToViewer& message, std::uint64_t now_us, Screen& screen);

    // Takes the clip out: its decoder goes, the source is blanked, and the
    // reason is logged for the clip ("replaced", "ended").
    void drop(Screen& screen, std::string_view why);

    // Acts on an outcome: a clip error drops the clip and logs "task {}
    // cannot play: {}" at error level; a fatal error is handed back.
    std::optional<std::string> settle(Outcome outcome, Screen& screen);

    Outcome step(std::uint64_t now_us, Screen& screen) {
        return clip_ ? clip_->step(now_us, screen) : Outcome{};
    }
    // A second from now when there is no clip.
    std::uint64_t wake_at(std::uint64_t now_us) const;

  private:
    void take_out(Screen& screen);

    std::optional<Clip> clip_;
};

} // namespace obs_camera_plugin::replay
