/*
 * Runs one playback attempt of a camera source. play_camera asks the direct service for a phone
 * first and falls back to a watch on the hub; either way a Playback takes over the message source
 * and loops until it ends. The same loop shows pictures and reads messages, so each read may wait
 * just until the next thing is due. The generation ties the attempt to the settings it began with:
 * once the shared state has moved on, the loop leaves and reports success.
 */
#include "camera/play_camera.hpp"

#include "base/lib.hpp"
#include "camera/live_state.hpp"
#include "camera/sound_path.hpp"
#include "camera/status_publish.hpp"
#include "camera/video_path.hpp"
#include "camera_protocol/wire.hpp"
#include "core/message_source.hpp"
#include "core/open_watch.hpp"
#include "direct/direct.hpp"

#include <algorithm>
#include <memory>

namespace obs_camera_plugin::camera {
namespace {

namespace wire = camera_protocol::wire;
using camera_protocol::unexpected;

constexpr std::uint64_t second_us = 1'000'000;

// Owns the message source and the picture and sound paths for one attempt. The settings and the
// status are held by reference, so the caller must keep both alive until run returns.
class Playback {
  public:
    Playback(CameraSourceState& shared, const Settings& settings, std::uint64_t generation,
             const std::filesystem::path& config_dir, CameraStatus& state,
             std::unique_ptr<MessageSource> messages)
        : shared_(shared), host_(shared.host()), settings_(settings), generation_(generation),
          messages_(std::move(messages)),
          video_(shared.stage(),
                 VideoOptions{shown_name(settings), settings.timing_log, config_dir}),
          sound_(shared.stage(), shown_name(settings)), live_(shared, settings, generation, state),
          on_air_(host_, shown_name(settings), messages_->through_hub()), state_(state),
          last_direct_check_us_(host_.now_us()) {}

    Result<void> run() {
        // However the loop ended, by an error too, the picture path is finished and the live state
        // brought up to date before the result goes back.
        Result<void> result = loop();
        video_.finish();
        live_.update(host_.now_us(), video_.last_shown_us());
        return result;
    }

  private:
    Result<void> loop() {
        while (current()) {
            if (auto told = on_air_.tell(*messages_, shared_.active()); !told) {
                return failed(std::move(told).error());
            }
            std::uint64_t now = host_.now_us();
            video_.step(now);
            live_.publish(now, video_.last_shown_us(), messages_->direct_status());
            video_.hand_over();
            switch_to_phone(now);

            // The clock is read again because the steps above take time: a wait counted from `now`
            // would end after the next picture is due. The source read here may be the phone's,
            // put in place just above.
            auto next = messages_->next(wait_us(host_.now_us()));
            if (!next) {
                return failed(std::move(next).error());
            }
            if (next->ended) {
                // No later round will publish the feed's status, so its final one, which may carry
                // the reason for the end, is taken in here.
                state_.direct(*messages_->direct_status());
                return {};
            }
            if (next->message) {
                handle(*next->message);
                on_air_.start_logging();
            }
        }
        return {};
    }

    bool current() const { return shared_.current(generation_) && !shared_.stopping(); }

    // A stop or a settings change breaks the read on purpose: not a failure.
    Result<void> failed(std::string error) const {
        if (!current()) {
            return {};
        }
        return unexpected(std::move(error));
    }

    // While the hub's picture is blank, looks once a second whether the
    // camera can be had from the phone instead.
    void switch_to_phone(std::uint64_t now) {
        if (!messages_->through_hub() || !video_.blanked() ||
            now < last_direct_check_us_ + second_us) {
            return;
        }
        // Set before the service is asked, so that a check that finds nothing also counts and the
        // next one comes a second later: after a check at 5'000'000 the next is at 6'000'000 at
        // the earliest.
        last_direct_check_us_ = now;
        auto service = direct::direct_service();
        if (!service) {
            return;
        }
        auto chosen = service->choose(settings_, settings_.sound, [this] { return !current(); });
        if (!chosen) {
            return;
        }
        // The breaker is made from the subscriber before `*chosen` is moved into the new source.
        // The paths below then drop what they kept of the hub's feed.
        shared_.set_read_breaker(ReadBreaker(chosen->subscriber()));
        messages_ = std::make_unique<DirectFeedSource>(std::move(*chosen));
        video_.restart();
        on_air_.restart(false);
        live_.forget_direct_status();
    }

    // Time until the sooner of the next picture's wake and the end of the live state. With now
    // 1'000, a wake at 1'400 and live until 1'250 it is 250. A time already past gives 0, since
    // the unsigned subtraction would wrap into a huge wait.
    std::uint64_t wait_us(std::uint64_t now) const {
        std::uint64_t wake = video_.wake_at(now);
        if (auto until = live_.live_until()) {
            wake = std::min(wake, *until);
        }
        return wake > now ? wake - now : 0;
    }

    void handle(std::span<const std::uint8_t> bytes) {
        auto decoded = wire::CameraMessage::decode(bytes);
        if (!decoded) {
            // A message that cannot be decoded is logged and skipped; the playback goes on with
            // the next one.
            host_.log(log_error,
                      shown_name(settings_) + ": " + std::string(decoded.error().text()));
            return;
        }
        if (auto* config = decoded->get_if<wire::StreamConfig>()) {
            video_.configure(*config);
            sound_.configure(*config, settings_.sound);
        } else if (auto* frame = decoded->get_if<wire::Frame>()) {
            if (frame->track == wire::Track::video) {
                video_.picture(*frame);
            } else {
                // Sound is delayed by the hold worked out for the pictures, so that both keep in
                // step.
                sound_.play(*frame, video_.hold_us());
            }
        }
    }

    CameraSourceState& shared_;
    Host& host_;
    const Settings& settings_;
    const std::uint64_t generation_;
    // Declared ahead of on_air_, whose initialiser calls through_hub() on it: members are
    // initialised in the order they are declared.
    std::unique_ptr<MessageSource> messages_;
    VideoPath video_;
    SoundPath sound_;
    LiveState live_;
    OnAir on_air_;
    CameraStatus& state_;
    std::uint64_t last_direct_check_us_;
};

} // namespace

Result<void> play_camera(CameraSourceState& shared, const Settings& settings,
                         std::uint64_t generation, const std::filesystem::path& config_dir,
                         CameraStatus& state) {
    if (auto service = direct::direct_service()) {
        // A stop or a settings change ends the listing asked for on the way.
        auto given_up = [&] { return shared.stopping() || !shared.current(generation); };
        if (auto chosen = service->choose(settings, settings.sound, given_up)) {
            shared.set_read_breaker(ReadBreaker(chosen->subscriber()));
            // A stop that came before the breaker was set had no read of this feed to break, so it
            // is looked for once more.
            if (given_up()) {
                return {};
            }
            return Playback(shared, settings, generation, config_dir, state,
                            std::make_unique<DirectFeedSource>(std::move(*chosen)))
                .run();
        }
    }
    auto url = settings.watch_url(settings.sound);
    if (!url) {
        return unexpected(std::move(url).error());
    }
    auto opened = open_watch(shared, settings, *url, generation);
    if (!opened) {
        return unexpected(std::move(opened).error());
    }
    // Empty without an error means there is nothing to play, which is not a failed attempt.
    if (!*opened) {
        return {};
    }
    shared.host().log(log_info, shown_name(settings) + ": watching on Orvanta");
    hub_opened(shared, settings, generation);
    // The hub has answered, so the mark of an earlier failed attempt is cleared and published at
    // once, ahead of the first picture.
    state.unanswered = false;
    publish_camera_status(shared, settings, generation, state);
    return Playback(shared, settings, generation, config_dir, state,
                    std::make_unique<HubWatchSource>(std::move(**opened)))
        .run();
}

} // namespace obs_camera_plugin::camera
