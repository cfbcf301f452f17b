/*
 * Runs one playback attempt: it picks a direct feed if one can be had, otherwise connects through
 * the hub, then loops on a single thread until the feed ends or fails or the attempt is no longer
 * current. Each pass does the timed work first (telling the on-air state, blanking, collecting
 * what was shown, publishing, handing over pictures), then waits for one message no longer than
 * the next timed job allows. A stream configuration rebuilds the decoders and must arrive before
 * frames can be decoded. Video frames are decoded, given a due time and queued, and sound borrows
 * the delay computed for the last picture.
 */
#include "source/watch.hpp"

#include "camera_protocol/pacing.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_status.hpp"
#include "direct/direct.hpp"
#include "lib.hpp"
#include "output.hpp"
#include "source/offered.hpp"
#include "source/queue.hpp"
#include "source/timing.hpp"
#include "worker.hpp"

#include <algorithm>
#include <deque>
#include <variant>

namespace obs_camera_plugin::source {
namespace {

namespace wire = camera_protocol::wire;
using camera_protocol::unexpected;

constexpr std::uint64_t second_us = 1'000'000;
// One frame at 60 pictures a second, used until the first stream configuration replaces the hold.
constexpr std::uint64_t initial_interval_us = 16'667;

// Keeps unsigned times from wrapping: 5 minus 8 gives 0 here instead of a huge wait.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// The frame interval the hold starts with: 1/fps rounded, or a second for
// streams slower than two pictures a second.
std::int64_t interval_for(std::uint16_t fps) {
    // Adding half of fps rounds to nearest: 60 gives 1,000,030 / 60 = 16,667. The test for 2 also
    // keeps an fps of 0 out of the division.
    return fps >= 2 ? (1'000'000 + fps / 2) / fps : 1'000'000;
}

// Sound placed on OBS's time line in nanoseconds; 0 for times OBS cannot take.
std::uint64_t sound_timestamp_ns(std::uint64_t capture_us, std::int64_t hold_us) {
    std::int64_t at_us = static_cast<std::int64_t>(capture_us) + hold_us;
    // The largest microsecond time that can be multiplied by 1000 and still fit a signed 64-bit
    // number, with 7 to spare.
    constexpr std::int64_t most_us = (INT64_MAX - 7) / 1000;
    if (at_us <= 0 || at_us > most_us) {
        return 0;
    }
    std::uint64_t ns = static_cast<std::uint64_t>(at_us) * 1000;
    return ns < 8 ? 0 : ns;
}

// Whether two statuses of a direct feed read the same.
bool same_status(const direct::DirectStatus& a, const direct::DirectStatus& b) {
    if (a.index() != b.index()) {
        return false;
    }
    auto text = [](const hub::SharedText& t) { return t ? *t : std::string(); };
    if (auto* admitted = std::get_if<direct::DirectStatus::Admitted>(&a)) {
        return text(admitted->name) == text(std::get<direct::DirectStatus::Admitted>(b).name);
    }
    if (auto* ended = std::get_if<direct::DirectStatus::Ended>(&a)) {
        const auto& other = std::get<direct::DirectStatus::Ended>(b);
        // The presence of a reason is compared as well as its text, because a missing reason and
        // an empty one both read as an empty string.
        return bool(ended->reason) == bool(other.reason) &&
               text(ended->reason) == text(other.reason);
    }
    return true;
}

// Where the attempt's messages come from: a watch through the hub, or a
// direct feed from a phone.
using FeedSource = std::variant<hub::Watch, direct::Subscription>;

class Playback {
  public:
    Playback(CameraShared& shared, const Settings& settings, std::uint64_t generation,
             const std::filesystem::path& config_dir, hub::CameraState& state, FeedSource feed)
        : shared_(shared), settings_(settings), generation_(generation), config_dir_(config_dir),
          state_(state), feed_(std::move(feed)),
          name_(settings.role.empty() ? settings.camera : settings.role),
          hold_(static_cast<std::int64_t>(initial_interval_us)), last_picture_us_(obs_now_us()),
          last_direct_check_us_(obs_now_us()) {
        // A hub watch may log on air at once; a direct feed waits for its first message.
        on_air_logging_ = watch() != nullptr;
    }

    // The clean-up runs whether the loop ended well or with an error, and the loop's result is
    // what the caller gets.
    hub::Result<void> run() {
        hub::Result<void> result = loop();
        finish();
        return result;
    }

  private:
    hub::Watch* watch() { return std::get_if<hub::Watch>(&feed_); }
    direct::Subscription* subscription() { return std::get_if<direct::Subscription>(&feed_); }

    hub::Result<void> loop() {
        while (shared_.current(generation_) && !shared_.stopping()) {
            if (auto told = tell_on_air(); !told) {
                return told;
            }
            std::uint64_t now = obs_now_us();
            if (timing_log_) {
                timing_log_->flush_if_due(now);
            }
            // Blanks once, a full second after the last decoded picture, and not while pictures
            // still wait in the queue. With the last picture at 5,000,000 this happens from
            // 6,000,000 on. The flag starts true, so nothing is cleared before a first picture.
            if (ready_.empty() && !blanked_ && now >= last_picture_us_ + second_us) {
                shared_.clear();
                blanked_ = true;
            }
            // The order matters: outcomes are taken in before the live flag is worked out from
            // them, and a switch of feed comes before the wait so that this same pass already
            // reads from the new feed.
            settle();
            publish_state(now);
            hand_over();
            switch_to_direct(now);

            // The clock is read again because the steps above took time that must not be added to
            // the wait.
            std::uint64_t wait = wait_us(obs_now_us());
            if (hub::Watch* through_hub = watch()) {
                auto message = through_hub->next(wait);
                if (!message) {
                    if (interrupted()) {
                        return {};
                    }
                    return unexpected(std::move(message).error());
                }
                // An empty message means the wait passed with nothing to read, so the loop simply
                // goes round for its timed work.
                if (*message) {
                    handle(**message);
                }
            } else {
                direct::Subscription& feed = *subscription();
                auto next = feed.next(wait);
                if (next.message) {
                    handle(**next.message);
                    on_air_logging_ = true;
                } else if (next.ended) {
                    // The end of a direct feed counts as success; its status is left in the
                    // caller's state.
                    state_.direct(feed.status());
                    return {};
                }
            }
        }
        return {};
    }

    // While the hub's picture is blank, looks once a second whether the camera
    // can be had directly instead.
    void switch_to_direct(std::uint64_t now) {
        // The switch goes one way: once the feed is direct, watch() gives null and this returns
        // early. Reading the check time at construction puts the first look at least a second into
        // the playback.
        if (!watch() || !blanked_ || now < last_direct_check_us_ + second_us) {
            return;
        }
        last_direct_check_us_ = now;
        auto service = direct::direct_service();
        if (!service) {
            return;
        }
        auto chosen = service->choose(settings_, settings_.sound);
        if (!chosen) {
            return;
        }
        // The subscriber is taken from the subscription before the next line moves it into the
        // feed, which also destroys the hub watch.
        shared_.read(Reading(chosen->subscriber()));
        feed_.emplace<direct::Subscription>(std::move(*chosen));
        // Frames of the new feed do not continue the old stream, so decoding waits for a key
        // frame. Clearing the flags below makes an active source announce itself to the new feed
        // and log on air again after its first message.
        need_key_frame_ = true;
        told_ = false;
        logged_ = false;
        on_air_logging_ = false;
        last_status_.reset();
    }

    // A stop or a settings change breaks the read on purpose: not a failure.
    bool interrupted() const { return shared_.stopping() || !shared_.current(generation_); }

    hub::Result<void> tell_on_air() {
        bool active = shared_.active();
        // Sends on changes only. The flag is updated after a successful send, so a failed one is
        // not remembered as told.
        if (active != told_) {
            if (hub::Watch* through_hub = watch()) {
                auto told = through_hub->tell(wire::ViewerToHub{wire::Sound{active}});
                if (!told) {
                    if (interrupted()) {
                        return {};
                    }
                    return told;
                }
            } else {
                subscription()->subscriber()->sound_on.store(active);
            }
            told_ = active;
        }
        // Tracked apart from the told flag, so a change that comes while logging is held back is
        // logged once it is allowed.
        if (active != logged_ && on_air_logging_) {
            log(log_info, name_ + ": " + (active ? "on air" : "off air"));
            logged_ = active;
        }
        return {};
    }

    void settle() {
        shared_.drain(offered_.spares, offered_.records);
        offered_.settle(timing_log_);
    }

    // Takes in the last shown time and republishes when the live flag moved.
    bool update_live(std::uint64_t now) {
        bool changed = false;
        if (offered_.last_shown_us != state_.last_shown_us) {
            state_.last_shown_us = offered_.last_shown_us;
            // A newly shown picture makes an earlier message out of date, so it is removed and the
            // state published again.
            if (state_.message) {
                state_.message.reset();
                changed = true;
            }
        }
        // A picture shown at 10,000,000 keeps the source live up to 10,999,999.
        bool live = state_.last_shown_us && now < *state_.last_shown_us + second_us;
        if (live != state_.live) {
            state_.live = live;
            changed = true;
        }
        return changed;
    }

    // Publishes the live flag and, while a direct feed shows nothing, its status.
    void publish_state(std::uint64_t now) {
        bool changed = update_live(now);
        if (direct::Subscription* feed = subscription(); feed && !state_.live) {
            direct::DirectStatus status = feed->status();
            // The last published status is remembered, so an unchanged one is not published again
            // on each pass.
            if (!last_status_ || !same_status(*last_status_, status)) {
                state_.direct(status);
                last_status_ = status;
                changed = true;
            }
        }
        if (changed) {
            publish_camera_status(shared_, settings_, generation_, state_);
        }
    }

    // Moves pictures from the local queue in order until the hand-off is full; the rest wait for a
    // later pass.
    void hand_over() {
        while (!ready_.empty() && shared_.waiting() < PictureHandOff::most_waiting) {
            Ready& front = ready_.front();
            std::uint64_t sequence = offered_.next_sequence;
            std::uint64_t due = front.stamps.due_us;
            Stamps stamps = front.stamps;
            if (auto refused = shared_.offer(sequence, due, false, std::move(front.picture))) {
                // Only the worker adds pictures, so this cannot happen; keep it safe anyway.
                front.picture = std::move(*refused);
                return;
            }
            // The stamps are kept under the sequence number until the picture's outcome comes
            // back. The due time is kept too, since picture() needs it as the previous one when
            // the queue is empty.
            offered_.stamps.emplace(sequence, stamps);
            offered_.next_sequence = sequence + 1;
            offered_.last_due_us = due;
            ready_.pop_front();
        }
    }

    // Gives the time until the earliest job, so that a blocking read does not delay a hand-over,
    // the blanking, the end of the live flag or the collection of outcomes.
    std::uint64_t wait_us(std::uint64_t now) {
        std::uint64_t interval = shared_.frame_interval_us();
        std::uint64_t wake;
        if (!ready_.empty()) {
            // Wakes two frame intervals before the first picture is due, but at least 2 ms from
            // now so a full hand-off does not make the loop spin. At now 1,000,000 with an
            // interval of 16,667, a due time of 1,050,000 gives a wait of 16,666, and 1,020,000
            // gives 2,000.
            wake =
                std::max(saturating_sub(ready_.front().stamps.due_us, 2 * interval), now + 2'000);
        } else {
            // Without pictures the next job is the blanking or, once blank, the check for a direct
            // feed each second.
            wake = blanked_ ? now + second_us : last_picture_us_ + second_us;
        }
        if (state_.live && state_.last_shown_us) {
            wake = std::min(wake, *state_.last_shown_us + second_us);
        }
        if (!offered_.stamps.empty()) {
            std::uint64_t oldest = offered_.stamps.begin()->second.due_us;
            // Allows the oldest offered picture one interval past its due time to be shown, then
            // wakes to take in its outcome.
            wake = std::min(wake, std::max(oldest, now) + std::max<std::uint64_t>(interval, 2'000));
        }
        return saturating_sub(wake, now);
    }

    // A message that cannot be decoded is logged and skipped without ending the playback.
    void handle(std::span<const std::uint8_t> bytes) {
        auto decoded = wire::CameraMessage::decode(bytes);
        if (!decoded) {
            log(log_error, name_ + ": " + std::string(decoded.error().text()));
            return;
        }
        if (auto* config = decoded->get_if<wire::StreamConfig>()) {
            configure(*config);
        } else if (auto* frame = decoded->get_if<wire::Frame>()) {
            if (frame->track == wire::Track::video) {
                picture(*frame);
            } else {
                sound(*frame);
            }
        }
    }

    // Gives each queued picture its timing row before dropping it.
    void drop_ready() {
        for (Ready& waiting : ready_) {
            row(timing_log_, waiting.stamps, std::nullopt);
        }
        ready_.clear();
    }

    void reset_offered() {
        shared_.reset(offered_.spares, offered_.records);
        // Outcomes must be settled before the stamps they belong to are forgotten.
        offered_.settle(timing_log_);
        offered_.forget();
    }

    void configure(const wire::StreamConfig& config) {
        // Tried once per playback, at the first configuration; after a failure later
        // configurations do not try again.
        if (settings_.timing_log && !timing_tried_) {
            timing_tried_ = true;
            auto created = timing::create(config_dir_, name_, timing::unix_ms());
            if (created) {
                timing_log_.emplace(std::move(created).value());
            } else {
                log(log_error, timing::not_written(created.error()));
            }
        }
        hold_ = camera_protocol::Hold(interval_for(config.fps));
        // Both calls write rows of the old stream, so they come before the separator, and before
        // the new decoder is made.
        drop_ready();
        reset_offered();
        if (timing_log_) {
            timing_log_->separate();
        }
        auto made = decode::Decoder::create(config);
        if (made) {
            decoder_.emplace(std::move(made).value());
        } else {
            // Without a decoder, picture() still follows the frame numbers but drops the frames
            // until another configuration arrives.
            decoder_.reset();
            log(log_error, name_ + ": " + made.error());
        }
        need_key_frame_ = true;
        keep_ = queue::keep_for(config.fps);
        most_kept_ = std::max(most_kept_, keep_);

        sound_decoder_.reset();
        if (settings_.sound && config.sound) {
            auto sound = decode::SoundDecoder::create(*config.sound);
            if (sound) {
                sound_decoder_.emplace(std::move(sound).value());
                channels_ = config.sound->channels;
                sample_rate_ = config.sound->sample_rate;
                placer_.emplace(sample_rate_ != 0 ? sample_rate_ : 48'000);
            } else if (sound.error() != last_sound_error_) {
                log(log_error, name_ + ": " + sound.error());
                last_sound_error_ = sound.error();
            }
        }
        pending_sound_.clear();
        // Sound is dropped until a picture of the new stream has been scheduled, because the old
        // delay does not apply to it.
        hold_valid_ = false;
    }

    void picture(const wire::Frame& frame) {
        // After epoch 3, number 41, only number 42 of epoch 3 continues the stream. Anything else
        // is a gap, and decoding resumes at the next key frame.
        bool in_sequence = have_last_ && frame.epoch == last_epoch_ && frame.seq == last_seq_ + 1 &&
                           !need_key_frame_;
        bool decode_it = in_sequence;
        if (!in_sequence) {
            decode_it = frame.key_frame;
            need_key_frame_ = !frame.key_frame;
        }
        // Recorded for skipped frames too; the key-frame flag, not the numbering, keeps the
        // following frames out after a gap.
        have_last_ = true;
        last_epoch_ = frame.epoch;
        last_seq_ = frame.seq;
        if (!decode_it || !decoder_) {
            return;
        }
        std::uint64_t received = obs_now_us();
        auto decoded = decoder_->decode(frame.data);
        if (!decoded) {
            log(log_error, name_ + ": " + decoded.error());
            // Later frames may build on the one that failed, so they are skipped until a key
            // frame.
            need_key_frame_ = true;
            return;
        }
        // The decoder took the frame but has no picture to give yet, which is not an error.
        if (!*decoded) {
            return;
        }
        std::uint64_t decoded_at = obs_now_us();
        // The due time of the picture just before this one: the last queued, or the last handed
        // over if the queue is empty.
        std::uint64_t previous =
            ready_.empty() ? offered_.last_due_us : ready_.back().stamps.due_us;
        queue::Scheduled scheduled = queue::schedule(hold_, frame.capture_us, decoded_at, previous);
        hold_valid_ = scheduled.valid;
        // Kept for sound(), which shifts its capture times by the same amount to stay with the
        // picture.
        hold_offset_us_ = scheduled.hold_us;
        Stamps stamps{frame.data.size(), frame.capture_us,
                      received,          decoded_at,
                      scheduled.due_us,  frame.epoch,
                      frame.seq,         static_cast<std::uint8_t>(frame.key_frame ? 1 : 0)};
        ready_.push_back(Ready{std::move(**decoded), stamps});

        std::size_t ahead = shared_.ahead(decoded_at);
        // Pictures in the hand-off that are not yet due count towards the limit. With a limit of 5
        // and 2 ahead, 3 may stay queued; with 6 ahead the limit is 0 rather than wrapping.
        queue::trim(ready_, keep_ > ahead ? keep_ - ahead : 0, decoded_at, timing_log_);
        most_held_ = std::max(most_held_, ahead + ready_.size());
        last_picture_us_ = decoded_at;
        blanked_ = false;
    }

    void sound(const wire::Frame& frame) {
        if (!sound_decoder_ || !hold_valid_ || !placer_) {
            return;
        }
        // Stored before decoding because samples may come out later than the frame that went in;
        // the oldest stored time is matched with the next samples.
        pending_sound_.push_back(frame.capture_us);
        auto samples = sound_decoder_->decode(frame.data);
        if (!samples) {
            log(log_error, name_ + ": " + samples.error());
            // After an error the placement starts afresh and the stored times are dropped, so they
            // cannot be paired with later samples.
            placer_.emplace(sample_rate_ != 0 ? sample_rate_ : 48'000);
            pending_sound_.clear();
            return;
        }
        if (channels_ == 0 || samples->size() < channels_) {
            // Limits the backlog when frames yield no samples: the fifth stored time pushes out
            // the oldest, leaving four.
            if (pending_sound_.size() >= 5) {
                pending_sound_.pop_front();
            }
            return;
        }
        std::uint64_t capture = pending_sound_.front();
        pending_sound_.pop_front();
        auto placement = placer_->place(sound_timestamp_ns(capture, hold_offset_us_),
                                        samples->size() / channels_);
        if (placement) {
            shared_.play(*samples, channels_, sample_rate_, *placement, sound_scratch_);
        }
    }

    void finish() {
        // Comes first so that the final outcomes reach the caller's state in the next call. The
        // timing log is closed last, after both calls that write rows to it.
        reset_offered();
        update_live(obs_now_us());
        drop_ready();
        if (most_kept_ > 0) {
            log(log_info, name_ + ": held at most " + std::to_string(most_held_) + " of " +
                              std::to_string(most_kept_) + " pictures");
        }
        sound_decoder_.reset();
        decoder_.reset();
        timing_log_.reset();
    }

    // The shared object, settings, directory and state are held by reference and must outlive the
    // playback.
    CameraShared& shared_;
    const Settings& settings_;
    std::uint64_t generation_;
    const std::filesystem::path& config_dir_;
    hub::CameraState& state_;
    FeedSource feed_;
    std::string name_;

    std::optional<decode::Decoder> decoder_;
    std::optional<decode::SoundDecoder> sound_decoder_;
    std::uint32_t channels_ = 0;
    std::uint32_t sample_rate_ = 0;
    std::optional<camera_protocol::SoundPlacer> placer_;
    // Capture times of sound frames whose samples have not come out yet, oldest first.
    std::deque<std::uint64_t> pending_sound_;
    std::vector<float> sound_scratch_;
    std::string last_sound_error_;

    camera_protocol::Hold hold_;
    bool hold_valid_ = false;
    std::int64_t hold_offset_us_ = 0;

    ReadyQueue ready_;
    std::size_t keep_ = 0;
    std::size_t most_kept_ = 0;
    std::size_t most_held_ = 0;
    Offered offered_;

    // False until the first video frame, when there is no earlier number to compare with.
    bool have_last_ = false;
    std::uint32_t last_epoch_ = 0;
    std::uint32_t last_seq_ = 0;
    bool need_key_frame_ = true;
    std::uint64_t last_picture_us_;
    bool blanked_ = true;
    bool told_ = false;
    bool logged_ = false;
    bool on_air_logging_ = false;
    std::uint64_t last_direct_check_us_;
    std::optional<direct::DirectStatus> last_status_;

    bool timing_tried_ = false;
    std::optional<TimingLog> timing_log_;
};

} // namespace

hub::Result<void> watch(CameraShared& shared, const Settings& settings, std::uint64_t generation,
                        const std::filesystem::path& config_dir, hub::CameraState& state) {
    if (auto service = direct::direct_service()) {
        if (auto chosen = service->choose(settings, settings.sound)) {
            shared.read(Reading(chosen->subscriber()));
            // Checked after the reader is registered, so a stop or settings change that came while
            // choosing does not start a playback.
            if (shared.stopping() || !shared.current(generation)) {
                return {};
            }
            return Playback(
                       shared, settings, generation, config_dir, state,
                       FeedSource(std::in_place_type<direct::Subscription>, std::move(*chosen)))
                .run();
        }
    }
    auto url = settings.watch_url(settings.sound);
    if (!url) {
        return unexpected(std::move(url).error());
    }
    auto connected = worker::connect(shared, settings, *url, generation);
    if (!connected) {
        return unexpected(std::move(connected).error());
    }
    // No error and no connection: the attempt ends as a success without playing.
    if (!*connected) {
        return {};
    }
    const std::string& name = settings.role.empty() ? settings.camera : settings.role;
    log(log_info, name + ": watching on Orvanta");
    hub_opened(shared, settings, generation);
    // Set and published before the first message, so the connection shows in the status even if no
    // picture follows.
    state.unanswered = false;
    publish_camera_status(shared, settings, generation, state);
    return Playback(shared, settings, generation, config_dir, state,
                    FeedSource(std::in_place_type<hub::Watch>, std::move(**connected)))
        .run();
}

} // namespace obs_camera_plugin::source
