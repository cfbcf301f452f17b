/*
 * Takes a stream's frames from decoding to the stage. A call to configure sets up the decoder, the
 * hold and the queue limit; picture decodes a frame, gives it a due time and appends it to ready_;
 * hand_over moves the front of ready_ to the stage and keeps its stamps in offered_ under a
 * sequence number; step collects what the stage reports back. From the same two queues wake_at
 * works out how long the caller may sleep. Without a decoder, picture drops its frames.
 */
#include "camera/video_path.hpp"

#include "base/lib.hpp"

#include <algorithm>

namespace obs_camera_plugin::camera {
namespace {

constexpr std::uint64_t second_us = 1'000'000;
constexpr std::uint64_t initial_interval_us = 16'667;
// The shortest sleep between looks at a picture that is nearly due.
constexpr std::uint64_t retry_us = 2'000;

// Stops at 0 where a plain unsigned difference would wrap: 10 - 30 would become a time far in the
// future, and wake_at would sleep towards it.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// The frame interval the hold starts with: 1/fps rounded, or a second for
// streams slower than two pictures a second.
std::int64_t interval_for(std::uint16_t fps) {
    // Half the divisor is added to round: 60 gives 1000030 / 60 = 16667, where plain division
    // gives 16666. The test also keeps 0 from becoming a divisor.
    return fps >= 2 ? (1'000'000 + fps / 2) / fps : 1'000'000;
}

} // namespace

VideoPath::VideoPath(Stage& stage, VideoOptions options)
    : stage_(stage), options_(std::move(options)),
      hold_(static_cast<std::int64_t>(initial_interval_us)),
      last_picture_us_(stage.host().now_us()) {}

VideoPath::~VideoPath() = default;

void VideoPath::open_timing_log() {
    if (!options_.timing_log || timing_tried_) {
        return;
    }
    // Set before the attempt, so that a failure is logged once and not repeated with each
    // configuration.
    timing_tried_ = true;
    auto created = timing::create(options_.config_dir, options_.name, timing::unix_ms());
    if (created) {
        timing_log_.emplace(std::move(created).value());
    } else {
        stage_.host().log(log_error, timing::not_written(created.error()));
    }
}

void VideoPath::configure(const camera_protocol::wire::StreamConfig& config) {
    open_timing_log();
    hold_ = camera_protocol::Hold(interval_for(config.fps));
    hold_valid_ = false;
    // Comes before separate below, so that the rows of the old configuration's queued pictures
    // stand above the empty line.
    drop_ready();
    reset_offered();
    if (timing_log_) {
        timing_log_->separate();
    }
    last_decode_error_.clear();
    auto made = decode::Decoder::create(config);
    if (made) {
        decoder_.emplace(std::move(made).value());
    } else {
        decoder_.reset();
        stage_.host().log(log_error, options_.name + ": " + made.error());
    }
    gate_.restart();
    keep_ = queue::keep_for(config.fps);
    most_kept_ = std::max(most_kept_, keep_);
}

void VideoPath::picture(const camera_protocol::wire::Frame& frame) {
    if (!gate_.admit(frame.epoch, frame.seq, frame.key_frame) || !decoder_) {
        return;
    }
    Host& host = stage_.host();
    std::uint64_t received = host.now_us();
    auto decoded = decoder_->decode(frame.data);
    if (!decoded) {
        // Once per stream configuration: a stream whose every picture fails
        // must not fill OBS's log.
        if (decoded.error() != last_decode_error_) {
            host.log(log_error, options_.name + ": " + decoded.error());
            last_decode_error_ = decoded.error();
        }
        // Later frames may build on the failed one, so decoding resumes at a key frame.
        gate_.restart();
        return;
    }
    if (!*decoded) {
        return;
    }
    std::uint64_t decoded_at = host.now_us();
    // The due time before this one: from the newest queued picture or, with none queued, from the
    // last one handed over.
    std::uint64_t previous = ready_.empty() ? offered_.last_due_us : ready_.back().stamps.due_us;
    queue::Schedule scheduled = queue::schedule(hold_, frame.capture_us, decoded_at, previous);
    hold_valid_ = scheduled.valid;
    hold_offset_us_ = scheduled.hold_us;
    Stamps stamps{frame.data.size(), frame.capture_us,
                  received,          decoded_at,
                  scheduled.due_us,  frame.epoch,
                  frame.seq,         static_cast<std::uint8_t>(frame.key_frame ? 1 : 0)};
    ready_.push_back(ReadyPicture{std::move(**decoded), stamps});

    std::size_t ahead = stage_.ahead(decoded_at);
    // Pictures still with the stage count against the limit: with keep_ at 5 and 2 ahead, the
    // queue is left 3. The test avoids an unsigned wrap when ahead is larger.
    queue::trim(ready_, keep_ > ahead ? keep_ - ahead : 0, decoded_at, timing_log_);
    most_held_ = std::max(most_held_, ahead + ready_.size());
    last_picture_us_ = decoded_at;
    blanked_ = false;
}

std::optional<std::int64_t> VideoPath::hold_us() const {
    if (!hold_valid_) {
        return std::nullopt;
    }
    return hold_offset_us_;
}

void VideoPath::step(std::uint64_t now_us) {
    if (timing_log_) {
        timing_log_->flush_if_due(now_us);
    }
    // The flag starts out true, so nothing is cleared before a first picture, and it makes a long
    // gap clear the stage once.
    if (ready_.empty() && !blanked_ && now_us >= last_picture_us_ + second_us) {
        stage_.clear();
        blanked_ = true;
    }
    stage_.drain(offered_.spares, offered_.records);
    offered_.settle(timing_log_);
}

void VideoPath::hand_over() {
    while (!ready_.empty() && stage_.waiting() < PictureHandOff::most_waiting) {
        ReadyPicture& front = ready_.front();
        std::uint64_t sequence = offered_.next_sequence;
        Stamps stamps = front.stamps;
        if (auto refused = stage_.offer(sequence, stamps.due_us, false, std::move(front.picture))) {
            // Only this path adds pictures, so this cannot happen; keep it safe anyway.
            front.picture = std::move(*refused);
            return;
        }
        offered_.stamps.emplace(sequence, stamps);
        offered_.next_sequence = sequence + 1;
        offered_.last_due_us = stamps.due_us;
        ready_.pop_front();
    }
}

// With frames of 16667 us, nothing offered and a picture due at 100000, a call at 50000 returns
// 66666, two frames early; at 66000 it returns 68000, since retry_us sets the shortest sleep.
std::uint64_t VideoPath::wake_at(std::uint64_t now_us) const {
    std::uint64_t interval = stage_.frame_interval_us();
    std::uint64_t wake;
    if (!ready_.empty()) {
        // Two frames ahead of its due time, the first queued picture must be handed over.
        wake =
            std::max(saturating_sub(ready_.front().stamps.due_us, 2 * interval), now_us + retry_us);
    } else {
        wake = blanked_ ? now_us + second_us : last_picture_us_ + second_us;
    }
    if (!offered_.stamps.empty()) {
        // The host reports an offered picture back once it is due.
        std::uint64_t oldest = offered_.stamps.begin()->second.due_us;
        wake = std::min(wake, std::max(oldest, now_us) + std::max(interval, retry_us));
    }
    return wake;
}

void VideoPath::drop_ready() {
    for (ReadyPicture& waiting : ready_) {
        row(timing_log_, waiting.stamps, std::nullopt);
    }
    ready_.clear();
}

void VideoPath::reset_offered() {
    stage_.reset(offered_.spares, offered_.records);
    offered_.settle(timing_log_);
    offered_.forget();
}

void VideoPath::finish() {
    reset_offered();
    // Needs the timing log still open, as it writes a row for each picture that was never handed
    // over.
    drop_ready();
    if (most_kept_ > 0) {
        stage_.host().log(log_info, options_.name + ": held at most " + std::to_string(most_held_) +
                                        " of " + std::to_string(most_kept_) + " pictures");
    }
    decoder_.reset();
    timing_log_.reset();
}

} // namespace obs_camera_plugin::camera
