/*
 * Checks a clip's frames as they arrive, decodes up to the first picture, which the stage holds,
 * and queues the rest compressed. The state moves one way, from configuring through first_picture,
 * ready and playing to done, and decides what a call may do. Play fixes the start time; then step
 * hands over the decoded picture when due, decodes the next and sends Done at the end, while
 * wake_at says when to step again. Replay owns the clip and routes messages by task number;
 * outcomes must go through settle, which takes a failed clip out.
 */
#include "replay/clip.hpp"

#include "base/lib.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace obs_camera_plugin::replay {
namespace {

constexpr std::uint64_t second_us = 1'000'000;

Outcome clip_failed(std::string text) {
    return Outcome::clip_failed(std::move(text));
}

std::string clip_line(const wire::Clip& clip) {
    char text[128];
    std::snprintf(text, sizeof text, "task %u: clip from %.3f s to %.3f s", clip.task,
                  static_cast<double>(clip.from_us) / 1e6, static_cast<double>(clip.to_us) / 1e6);
    std::string line = text;
    if (clip.speed < 100) {
        line += " at " + std::to_string(clip.speed) + "% speed";
    }
    return line;
}

} // namespace

// Speed is clamped because stretched divides by it: 0 becomes 1 and 130 becomes 100, so a clip can
// be slowed but not sped up.
Clip::Clip(const wire::Clip& message)
    : task_(message.task), from_us_(message.from_us), to_us_(message.to_us),
      speed_(std::clamp<std::uint8_t>(message.speed, 1, 100)) {}

void Clip::log(const Screen& screen, std::string_view text) const {
    screen.log(log_info, "task " + std::to_string(task_) + ": " + std::string(text));
}

Outcome Clip::configure(const wire::StreamConfig& config, Screen& screen) {
    if (state_ != State::configuring) {
        return clip_failed("a second stream config");
    }
    if (auto opened = screen.open_decoder(config); !opened) {
        return clip_failed(std::move(opened).error());
    }
    most_frames_ = most_frames(to_us_ >= from_us_ ? to_us_ - from_us_ : 0, config.fps);
    state_ = State::first_picture;
    return {};
}

Outcome Clip::frame(const wire::Frame& frame, Screen& screen) {
    if (state_ == State::configuring) {
        return clip_failed("a frame came before the stream config");
    }
    // Numbers start at 0 and may not skip or repeat, since a lost frame could be one that later
    // frames are decoded from.
    if (frame.seq != expected_seq_) {
        return clip_failed("frame " + std::to_string(frame.seq) + " came where " +
                           std::to_string(expected_seq_) + " belongs");
    }
    if (frame.seq == 0 && !frame.key_frame) {
        return clip_failed("the first frame is not a keyframe");
    }
    if (frame.seq != 0 && frame.capture_us <= last_capture_us_) {
        return clip_failed("a frame came out of time order");
    }
    if (frame.capture_us > to_us_) {
        return clip_failed("a frame came after the last");
    }
    // Frames before the first picture are decoded at once and not kept.
    const bool waits = state_ != State::first_picture;
    if (waits && shown_frames_ >= most_frames_) {
        return clip_failed("the clip is over " + std::to_string(most_frames_) + " frames");
    }
    const std::uint64_t cost = frame.data.size() + (waits ? sample_overhead : 0);
    // Subtracting from the limit cannot wrap, as cost_ never goes above it. Decoding a sample
    // gives nothing back, so the limit covers the whole clip.
    if (cost > most_bytes - cost_) {
        return clip_failed("the clip is over 48 MB");
    }
    bytes_ += frame.data.size();
    cost_ += cost;
    shown_frames_ += waits ? 1 : 0;
    expected_seq_ = frame.seq + 1;
    last_capture_us_ = frame.capture_us;

    if (state_ == State::first_picture) {
        if (Outcome shown = first_picture(frame, screen); shown.kind != Outcome::Kind::nothing) {
            return shown;
        }
        if (state_ == State::ready) {
            shown_frames_ = 1;
        }
    } else {
        samples_.push_back(Sample{std::vector<std::uint8_t>(frame.data.begin(), frame.data.end()),
                                  frame.capture_us, frame.duration_us});
    }
    // expected_seq_ is already one past this frame, so it equals the number of frames: after frame
    // 299 it is 300.
    if (frame.capture_us == to_us_) {
        char text[96];
        std::snprintf(text, sizeof text, "all %u frames in, %.1f MB", expected_seq_,
                      static_cast<double>(bytes_) / 1e6);
        log(screen, text);
    }
    return {};
}

// Frames before the clip's first time only feed the decoder its references;
// the frame at exactly that time is shown at once and stays on screen.
Outcome Clip::first_picture(const wire::Frame& frame, Screen& screen) {
    // The frame at exactly from_us_ would have ended this state, so a later time here means that
    // frame was skipped.
    if (frame.capture_us > from_us_) {
        return clip_failed("no frame at the first time to show");
    }
    auto decoded = screen.decode(frame.data);
    if (!decoded) {
        return clip_failed(std::move(decoded).error());
    }
    if (frame.capture_us < from_us_) {
        return {};
    }
    if (!*decoded) {
        return clip_failed("the first picture did not decode");
    }
    if (!screen.stage().hold(std::move(**decoded))) {
        return clip_failed("the first picture did not reach OBS");
    }
    first_duration_us_ = frame.duration_us;
    state_ = State::ready;
    // Ready goes out after the stage has taken the picture and the state allows Play; a failed
    // send is fatal, not a clip error.
    if (auto told = screen.tell(wire::ViewerToHub{wire::Ready{task_}}); !told) {
        return Outcome::failed(std::move(told).error());
    }
    log(screen, "ready");
    return {};
}

void Clip::play(std::uint64_t now_us, Screen& screen) {
    // A second Play finds the state already playing and does not restart the clip.
    if (state_ != State::ready) {
        return;
    }
    state_ = State::playing;
    start_us_ = now_us;
    // With one picture nothing is offered later, so the end is set here: a duration of 33,333 us
    // at 50% speed ends the clip 66,666 us after Play.
    if (from_us_ == to_us_) {
        end_us_ = start_us_ + stretched(first_duration_us_);
    }
    log(screen, "playing");
}

std::uint64_t Clip::most_frames(std::uint64_t span_us, std::uint16_t fps) {
    // A stream that gives no rate counts as one frame a second, as elsewhere.
    const unsigned __int128 rate = std::max<std::uint16_t>(fps, 1);
    // The frames that fit in the span, one more for its start, and room for
    // a camera clock or rate that is not exact: an eighth more and one.
    unsigned __int128 frames =
        (static_cast<unsigned __int128>(span_us) * rate + second_us - 1) / second_us;
    // For 10 s at 30 frames a second, 300 fit and 37 + 2 are added, giving 339; a zero span still
    // allows 2.
    frames += frames / 8 + 2;
    return frames > std::numeric_limits<std::uint64_t>::max()
               ? std::numeric_limits<std::uint64_t>::max()
               : static_cast<std::uint64_t>(frames);
}

std::uint64_t Clip::stretched(std::uint64_t span_us) const {
    // Capture spans come from the peer: widen so that a huge one saturates
    // instead of wrapping round to an early time.
    unsigned __int128 wide = static_cast<unsigned __int128>(span_us) * 100 / speed_;
    return wide > std::numeric_limits<std::uint64_t>::max()
               ? std::numeric_limits<std::uint64_t>::max()
               : static_cast<std::uint64_t>(wide);
}

// Queued frames come after the one at from_us_, so the subtraction cannot wrap. With from_us_
// 1,000,000, start_us_ 5,000,000 and 50% speed, a picture captured at 1,040,000 is due at
// 5,080,000.
std::uint64_t Clip::due_us(std::uint64_t capture_us) const {
    std::uint64_t after = stretched(capture_us - from_us_);
    return after > std::numeric_limits<std::uint64_t>::max() - start_us_
               ? std::numeric_limits<std::uint64_t>::max()
               : start_us_ + after;
}

// A picture due at 5,080,000 may be offered from 5,040,000, unless a full hand-off has pushed
// not_before_us_ later.
std::uint64_t Clip::offer_at(std::uint64_t due) const {
    return std::max(due > lead_us ? due - lead_us : 0, not_before_us_);
}

// The order lets one call do several things: finding the last picture on screen can end the clip
// at once, and an offer empties pending_ so that the next picture is decoded right after.
Outcome Clip::step(std::uint64_t now_us, Screen& screen) {
    if (state_ == State::playing) {
        if (last_offered_ && !end_us_) {
            if (Outcome looked = look_for_last(now_us, screen);
                looked.kind != Outcome::Kind::nothing) {
                return looked;
            }
        }
        if (end_us_ && now_us >= *end_us_) {
            // Changed before the send, so Done goes out once. The clip stays in its slot and the
            // stage is not cleared here.
            state_ = State::done;
            if (auto told = screen.tell(wire::ViewerToHub{wire::Done{task_}}); !told) {
                return Outcome::failed(std::move(told).error());
            }
            log(screen, "done");
        } else if (pending_) {
            if (Outcome offered = offer(now_us, screen); offered.kind != Outcome::Kind::nothing) {
                return offered;
            }
        }
    }
    // Also runs before Play, so that the second picture can be ready when playing starts.
    if ((state_ == State::ready || state_ == State::playing) && !pending_ && !samples_.empty()) {
        return decode_next(screen);
    }
    return {};
}

// Once the last picture is handed over, the stage's record of the last held
// picture tells when it went on screen: the clip ends one stretched picture
// duration later.
Outcome Clip::look_for_last(std::uint64_t now_us, const Screen& screen) {
    std::optional<LastHeld> held = screen.stage().last_held();
    // offered_ is the last picture's number here; another number means it is not on screen yet.
    if (!held || held->sequence != offered_) {
        // A step that comes before the planned check, for instance because of a message, leaves
        // the plan alone.
        if (next_check_us_ <= now_us) {
            next_check_us_ = now_us + retry_us;
        }
        return {};
    }
    if (held->output_failed) {
        return clip_failed("the last picture did not reach OBS");
    }
    // Measured from the time the picture was really shown, not from when it was due.
    end_us_ = held->frame_us + last_span_us_;
    return {};
}

Outcome Clip::offer(std::uint64_t now_us, Screen& screen) {
    const std::uint64_t due = due_us(pending_->capture_us);
    if (now_us < offer_at(due)) {
        return {};
    }
    if (screen.stage().waiting() >= PictureHandOff::most_waiting) {
        not_before_us_ = now_us + retry_us;
        return {};
    }
    Pending picture = std::move(*pending_);
    pending_.reset();
    const bool last = picture.capture_us == to_us_;
    // Counted even when the stage refuses it, so the numbers rise by one per picture tried.
    ++offered_;
    if (auto refused = screen.stage().offer(offered_, due, last, std::move(picture.picture))) {
        // Released here, on the worker's thread.
        refused.reset();
        // Another refused picture is skipped and playing goes on, but the end is timed from the
        // last one.
        if (last) {
            return clip_failed("the last picture did not reach OBS");
        }
        return {};
    }
    if (last) {
        last_offered_ = true;
        last_span_us_ = stretched(picture.duration_us);
        // Checks begin 3 ms before the due time: due at 5,080,000, first check at 5,077,000.
        next_check_us_ = due > 3'000 ? due - 3'000 : 0;
    }
    return {};
}

Outcome Clip::decode_next(Screen& screen) {
    Sample sample = std::move(samples_.front());
    samples_.pop_front();
    auto decoded = screen.decode(sample.data);
    if (!decoded) {
        return clip_failed(std::move(decoded).error());
    }
    if (!*decoded) {
        return clip_failed("a picture did not decode");
    }
    pending_.emplace(Pending{std::move(**decoded), sample.capture_us, sample.duration_us});
    return {};
}

// Follows the order of the cases in step. A time already past is a valid answer and means at once.
std::uint64_t Clip::wake_at(std::uint64_t now_us) const {
    if (state_ == State::playing) {
        if (end_us_) {
            return *end_us_;
        }
        if (last_offered_) {
            return next_check_us_;
        }
        if (pending_) {
            return offer_at(due_us(pending_->capture_us));
        }
    }
    if ((state_ == State::ready || state_ == State::playing) && !pending_ && !samples_.empty()) {
        return now_us;
    }
    return now_us + second_us;
}

void Replay::take_out(Screen& screen) {
    clip_.reset();
    // The decoder lives in Screen, so dropping the clip alone would leave it open.
    screen.close_decoder();
    screen.stage().clear();
}

void Replay::drop(Screen& screen, std::string_view why) {
    if (!clip_) {
        return;
    }
    clip_->log(screen, why);
    take_out(screen);
}

std::optional<std::string> Replay::settle(Outcome outcome, Screen& screen) {
    switch (outcome.kind) {
    case Outcome::Kind::nothing:
        return std::nullopt;
    case Outcome::Kind::fatal:
        return std::move(outcome.text);
    case Outcome::Kind::clip_error:
        break;
    }
    if (clip_) {
        screen.log(log_error,
                   "task " + std::to_string(clip_->task()) + " cannot play: " + outcome.text);
        take_out(screen);
    }
    return std::nullopt;
}

Outcome Replay::handle(const wire::HubToViewer& message, std::uint64_t now_us, Screen& screen) {
    std::optional<Clip>& clip = clip_;
    if (const auto* next = message.get_if<wire::Clip>()) {
        drop(screen, "replaced");
        screen.log(log_info, clip_line(*next));
        // Stored before the check below, so settle has a clip to name and take out when it fails.
        clip_.emplace(*next);
        if (next->to_us < next->from_us) {
            return Outcome::clip_failed("it ends before it starts");
        }
        return {};
    }
    if (const auto* config = message.get_if<wire::StreamConfig>()) {
        // Messages of a clip already replaced may still arrive; their epoch no longer matches and
        // they are dropped quietly.
        if (clip && config->epoch == clip->task()) {
            return clip->configure(*config, screen);
        }
        return {};
    }
    if (const auto* frame = message.get_if<wire::Frame>()) {
        // Replays are silent: sound frames are not looked at.
        if (clip && frame->track == wire::Track::video && frame->epoch == clip->task()) {
            return clip->frame(*frame, screen);
        }
        return {};
    }
    if (const auto* play = message.get_if<wire::Play>()) {
        if (clip && play->task == clip->task()) {
            clip->play(now_us, screen);
        }
        return {};
    }
    if (const auto* end = message.get_if<wire::End>()) {
        if (clip && end->task == clip->task()) {
            drop(screen, "ended");
        }
    }
    return {};
}

std::uint64_t Replay::wake_at(std::uint64_t now_us) const {
    return clip_ ? clip_->wake_at(now_us) : now_us + second_us;
}

} // namespace obs_camera_plugin::replay
