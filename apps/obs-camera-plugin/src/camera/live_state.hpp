// What a camera playback tells the rest: whether the source is live (showed a
// picture within the last second) and, while it is not, the phone feed's
// status, for the status line; and on air or off air, to the other end and
// the log.
#pragma once

#include "camera/camera_source_state.hpp"
#include "camera/settings.hpp"
#include "camera/status.hpp"
#include "core/message_source.hpp"
#include "hub/listing.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace obs_camera_plugin::camera {

class LiveState {
  public:
    LiveState(CameraSourceState& shared, const Settings& settings, std::uint64_t generation,
              CameraStatus& state)
        : shared_(shared), settings_(settings), generation_(generation), state_(state) {}

    // Takes in the last shown time, when this attempt has one; true when the
    // status line may have changed.
    bool update(std::uint64_t now_us, std::optional<std::uint64_t> last_shown_us);
    // The same, and publishes the state, with the phone feed's status while
    // nothing is shown, when it changed.
    void publish(std::uint64_t now_us, std::optional<std::uint64_t> last_shown_us,
                 const std::optional<direct::DirectStatus>& direct);
    // A new feed: its status is published afresh.
    void forget_direct_status() { last_direct_.reset(); }
    // When the live flag runs out, if it is set.
    std::optional<std::uint64_t> live_until() const;

  private:
    CameraSourceState& shared_;
    const Settings& settings_;
    const std::uint64_t generation_;
    CameraStatus& state_;
    std::optional<direct::DirectStatus> last_direct_;
};

class OnAir {
  public:
    // `logging`: whether on air and off air are logged from the start (a
    // phone's feed logs them once it delivered a message).
    OnAir(Host& host, std::string name, bool logging)
        : host_(host), name_(std::move(name)), logging_(logging) {}

    // Tells the source the current wish when it changed, and logs it.
    Result<void> tell(MessageSource& messages, bool active);
    void start_logging() { logging_ = true; }
    // A new message source: nothing told yet.
    void restart(bool logging);

  private:
    Host& host_;
    const std::string name_;
    bool logging_;
    bool told_ = false;
    bool logged_ = false;
};

} // namespace obs_camera_plugin::camera
