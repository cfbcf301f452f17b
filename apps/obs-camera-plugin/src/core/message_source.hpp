// Where a playback's camera messages come from: a watch through the hub, or a
// phone's feed from the direct service. The replay playback reads its watch
// through the same face.
#pragma once

#include "direct/direct.hpp"
#include "direct/status.hpp"
#include "hub/watch.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace obs_camera_plugin {

class MessageSource {
  public:
    struct Next {
        // A message, valid until the next call; none when nothing came in time.
        std::optional<std::span<const std::uint8_t>> message;
        // The feed ended for good (a phone's feed; a watch ends with an error).
        bool ended = false;
    };

    virtual ~MessageSource() = default;

    // Waits up to `wait_us` for the next message. An error ends the stream.
    virtual Result<Next> next(std::uint64_t wait_us) = 0;
    // Tells the other end whether the source wants sound (is on air).
    virtual Result<void> want_sound(bool on) = 0;
    // The phone feed's status; none for a watch through the hub.
    virtual std::optional<direct::DirectStatus> direct_status() const = 0;
    // Whether messages come through the hub.
    virtual bool through_hub() const = 0;
};

class HubWatchSource final : public MessageSource {
  public:
    explicit HubWatchSource(hub::Watch watch) : watch_(std::move(watch)) {}

    Result<Next> next(std::uint64_t wait_us) override;
    Result<void> want_sound(bool on) override;
    std::optional<direct::DirectStatus> direct_status() const override { return std::nullopt; }
    bool through_hub() const override { return true; }

    // Any other message a viewer sends Orvanta (the replay's Ready and Done).
    Result<void> tell(const camera_protocol::wire::ViewerToHub& message) {
        return watch_.tell(message);
    }

  private:
    hub::Watch watch_;
};

class DirectFeedSource final : public MessageSource {
  public:
    explicit DirectFeedSource(direct::Subscription subscription)
        : subscription_(std::move(subscription)) {}

    Result<Next> next(std::uint64_t wait_us) override;
    Result<void> want_sound(bool on) override;
    std::optional<direct::DirectStatus> direct_status() const override {
        return subscription_.status();
    }
    bool through_hub() const override { return false; }

  private:
    direct::Subscription subscription_;
    direct::SharedBytes current_; // keeps the last message's bytes alive
};

} // namespace obs_camera_plugin
