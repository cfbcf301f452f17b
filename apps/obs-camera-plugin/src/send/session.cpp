#include "send/session.hpp"

#include "base/lib.hpp"
#include "camera_protocol/clock.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "hub/target.hpp"
#include "send/capture_math.hpp"
#include "send/media_path.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace obs_camera_plugin::send {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A picture older than this means the source has none to send.
constexpr auto picture_fresh_for = 2s;
// After the session gave up, this long passes before the next one starts.
constexpr auto failure_holds_for = 10s;
// Waits are bounded even when only a wake can change anything.
constexpr auto idle_park = 1s;
constexpr auto short_park = 100ms;
constexpr auto status_every = 100ms;

// The Stats device bytes this camera reports to the hub.
constexpr std::uint32_t device_bytes = 0xFF0000;

std::string camera_name_or_obs(std::string_view text) {
    return camera_protocol::wire::camera_name(text).value_or("OBS");
}

class Loop {
  public:
    Loop(Link& link, SessionHost& host, std::string uuid, std::uint32_t sample_rate,
         std::uint32_t channels)
        : link_(link), host_(host), uuid_(std::move(uuid)), sample_rate_(sample_rate),
          channels_(channels) {}

    void run() {
        if (link_.stop) {
            return;
        }
        do {
            pass();
        } while (!link_.stop);
        link_.wanted = false;
        end_session();
    }

  private:
    void pass() {
        const auto now = Clock::now();
        if (!link_.flags->active) {
            link_.has_picture = false;
            last_picture_.reset();
            last_failure_.reset();
            stop_sending();
            report(false);
            link_.wake.wait_for(idle_park);
            return;
        }
        if (link_.has_picture) {
            last_picture_ = now;
        }
        const bool fresh = last_picture_ && now - *last_picture_ < picture_fresh_for;
        const bool recent_failure = last_failure_ && now - *last_failure_ < failure_holds_for;
        if (link_.no_gl || recent_failure || !fresh || link_.picture_failed) {
            stop_sending();
            report(false);
            link_.wake.wait_for(short_park);
            return;
        }
        session_pass();
        report(true);
    }

    void stop_sending() {
        link_.wanted = false;
        // Note by note rather than drain_until_no_picture, which hands back
        // only the last note: every slot the notes hold goes back.
        while (const auto note = link_.pictures.pop()) {
            if (note->showing == note_no_picture) {
                break;
            }
            give_back(*note);
        }
        end_session();
        link_.sound.clear();
    }

    void session_pass() {
        if (!media_) {
            start_session();
        }
        const std::uint64_t generation = link_.generation.load();
        if (applied_ != generation) {
            apply_settings();
            applied_ = generation;
        }
        state_ = media_->sender.poll();
        if (state_.keyframe_wanted) {
            need_keyframe_ = true;
        }
        capture_ = state_.streaming || state_.needs_setup;
        if (capture_ && !media_->pool) {
            auto pool = encode::PicturePool::create();
            if (!pool) {
                fail(pool.error());
                return;
            }
            media_->pool = std::make_shared<encode::PicturePool>(std::move(*pool));
            link_.pool.publish(media_->pool);
        }
        link_.wanted = capture_;
        sound();
        if (const auto note = next_note()) {
            handle(*note);
        }
    }

    void start_session() {
        sender::SenderConfig config;
        config.id = uuid_;
        config.kind = "OBS";
        config.name = camera_name_or_obs(link_.parent_name());
        config.max_bitrate = 10'000'000;
        media_ = std::make_unique<MediaPath>(sender::Sender::start(std::move(config)));
        media_->sender.set_device(device_bytes);
        // Sound heard before the session is too old to send.
        link_.sound.clear();
        applied_.reset();
    }

    void apply_settings() {
        const LinkSettings settings = link_.current_settings();
        std::optional<std::string> address;
        if (auto authority = hub::Target{.hub = settings.hub}.authority(); !authority) {
            host_.log(log_error, "Send to Brannovale: " + authority.error());
        } else if (!settings.hub.empty() && settings.hub_id.empty()) {
            // Only this computer's Orvanta is trusted without the ID it must
            // present.
            host_.log(log_error, "Send to Brannovale: another computer's Orvanta needs its ID");
        } else {
            address = std::move(*authority);
        }
        std::optional<std::string> expected_id;
        if (!settings.hub_id.empty()) {
            expected_id = settings.hub_id;
        }
        media_->sender.set_hub(std::move(address), std::nullopt, std::move(expected_id));
        media_->sender.set_name(camera_name_or_obs(link_.parent_name()));
    }

    // The next picture to send, waiting a little for one. When the encoder
    // fell behind the capture, the newest picture waiting is sent and the
    // older ones are given back: a picture is never sent later than it must be.
    std::optional<PictureNote> next_note() {
        const auto skip = [this](const PictureNote& older) { give_back(older); };
        auto note = link_.pictures.pop_newest(skip);
        if (!note || note->showing == note_no_picture) {
            link_.wake.wait_for(short_park);
            note = link_.pictures.pop_newest(skip);
        }
        if (note && note->showing == note_no_picture) {
            return std::nullopt;
        }
        return note;
    }

    void handle(const PictureNote& note) {
        if (!owns(note)) {
            return; // the slot belongs to a pool that is gone
        }
        MediaPath& media = *media_;
        if (!capture_) {
            media.pool->give_back(note.slot);
            return;
        }
        if (media.encoder_failed.exchange(false)) {
            media.pool->give_back(note.slot);
            encoder_failure("the encoder stopped");
            return;
        }
        describe_source(note);
        if (media.video_encoder && media.fps != note.fps) {
            media.video_encoder.reset();
        }
        if (!media.video_encoder) {
            media.fps = note.fps;
            media.video_seen = false;
            media.encoder_failed = false;
            need_keyframe_ = true;
            auto created = encode::VideoEncoder::create(note.fps, bitrate());
            if (!created) {
                media.pool->give_back(note.slot);
                fail(created.error());
                return;
            }
            media.video_encoder.emplace(std::move(*created));
        }
        if (auto changed = media.video_encoder->set_bitrate(bitrate()); !changed) {
            media.pool->give_back(note.slot);
            encoder_failure(changed.error());
            return;
        }
        const std::uint64_t capture_us = read_capture_time(
            note.time_us, [this] { return host_.obs_now_us(); },
            [] { return camera_protocol::now_us(); });
        const bool force_key = need_keyframe_;
        need_keyframe_ = false;
        const auto codec = media.video_encoder->codec();
        auto on_encoded = [&media, codec](const encode::EncodedPicture& picture) {
            media.video(picture, codec);
        };
        // The encoder gives the slot back, on failure too.
        if (auto encoded = media.video_encoder->encode(*media.pool, note.slot, capture_us,
                                                       force_key, on_encoded);
            !encoded) {
            encoder_failure(encoded.error());
        }
    }

    // Tells the hub about the source when its size or showing changed.
    void describe_source(const PictureNote& note) {
        MediaPath& media = *media_;
        const bool first = !media.source;
        const bool resized =
            !first && (media.source->width != note.width || media.source->height != note.height);
        if (!first && !resized && media.source->showing == note.showing) {
            return;
        }
        if (first || resized) {
            // The picture's layout changed: the hub's viewers need a fresh start.
            need_keyframe_ = true;
        }
        media.sender.set_obs_source(note.width, note.height, note.showing, 0);
        media.source = SourceShape{note.width, note.height, note.showing};
    }

    std::uint32_t bitrate() const {
        // The sender may not know a rate yet while it waits for a setup.
        return std::clamp(state_.bitrate, encode::VideoEncoder::MIN_BITRATE,
                          encode::VideoEncoder::MAX_BITRATE);
    }

    bool owns(const PictureNote& note) const {
        return media_ && media_->pool && media_->pool->generation() == note.generation;
    }

    void give_back(const PictureNote& note) {
        if (owns(note)) {
            media_->pool->give_back(note.slot);
        }
    }

    void encoder_failure(const std::string& message) {
        media_->video_encoder.reset();
        const bool seen = media_->video_seen.exchange(false);
        media_->encoder_failed = false;
        if (seen) {
            // It worked before: the next picture makes a new encoder.
            host_.log(log_error, "Send to Brannovale: " + message);
            return;
        }
        fail(message);
    }

    // This computer cannot send: no new session for a while.
    void fail(const std::string& message) {
        host_.log(log_error, "Send to Brannovale: " + message);
        link_.wanted = false;
        end_session();
        last_failure_ = Clock::now();
    }

    void sound() {
        while (auto block = link_.sound.pop()) {
            if (!media_ || media_->sound_stopped || !state_.streaming) {
                continue; // nobody hears it: dropped
            }
            if (auto encoded = media_->sound(*block, sample_rate_, channels_); !encoded) {
                stop_sound(encoded.error());
            }
        }
    }

    void stop_sound(const std::string& message) {
        host_.log(log_error, "Send to Brannovale: no sound: " + message);
        media_->sound_stopped = true;
        media_->sound_encoder.reset();
    }

    void end_session() {
        if (!media_) {
            return;
        }
        sound();
        MediaPath& media = *media_;
        if (auto finished = media.finish_sound(); !finished) {
            host_.log(log_error, "Send to Brannovale: no sound: " + finished.error());
        }
        media.video_encoder.reset();
        if (media.pool) {
            // Capture lets go of this pool and its slots.
            link_.retired = media.pool->generation();
            link_.pool.clear();
        }
        // Dropping the sender stops its threads.
        media_.reset();
        state_ = {};
        capture_ = false;
    }

    // Sets the link's progress and logs the status line when it changed.
    void report(bool throttled) {
        const auto now = Clock::now();
        if (throttled && last_report_ && now - *last_report_ < status_every) {
            return;
        }
        last_report_ = now;
        Progress progress;
        if (!media_) {
            progress.failed = last_failure_.has_value();
        } else {
            // A hub that is another one than the settings name is shown as
            // such: "isn't answering" would send the user looking for a
            // network fault.
            if (state_.refused || state_.wrong_hub) {
                progress.error = state_.message;
            }
            if (state_.streaming) {
                progress.hub = HubConnected{state_.hub_name};
            }
            progress.running = true;
        }
        link_.set_progress(std::move(progress));
        std::string line = link_.status();
        if (line == last_line_) {
            return;
        }
        host_.log(log_info, "Send to Brannovale (" + link_.parent_name() + "): " + line);
        last_line_ = std::move(line);
        if (link_.refresh_view) {
            link_.refresh_view();
        }
    }

    Link& link_;
    SessionHost& host_;
    const std::string uuid_;
    const std::uint32_t sample_rate_;
    const std::uint32_t channels_;

    std::unique_ptr<MediaPath> media_;     // the session, while there is one
    std::optional<std::uint64_t> applied_; // the link generation the session has
    sender::SenderState state_;
    bool capture_ = false; // the hub wants pictures
    bool need_keyframe_ = false;
    std::optional<Clock::time_point> last_picture_;
    std::optional<Clock::time_point> last_failure_;
    std::optional<Clock::time_point> last_report_;
    std::optional<std::string> last_line_;
};

} // namespace

void run(Link& link, SessionHost& host, std::string uuid, std::uint32_t sample_rate,
         std::uint32_t channels) {
    Loop(link, host, std::move(uuid), sample_rate, channels).run();
}

} // namespace obs_camera_plugin::send
