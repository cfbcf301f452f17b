// The direct service's cable follower: what the multiplexer loop learns about
// phones on a cable goes into `PhoneRegistry`, and a phone already playing over Wi-Fi
// is handed its cable connection.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/usbmux_follow.hpp"
#include "direct/direct.hpp"
#include "direct/registry.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace obs_camera_plugin::direct {

class Cable final : public camera_protocol::usbmux::Follower {
  public:
    Cable(std::shared_ptr<GuardedRegistry> registry, LogFn log);

    void log(const std::string& text) override;
    camera_protocol::WakeSignal& stopping() override { return stopping_; }
    void watching(camera_protocol::Socket connection) override;
    // Until it has answered once: a phone in `PhoneRegistry.cable` is not dialled.
    bool wanted(const camera_protocol::usbmux::Phone& phone) override;
    void serve(const camera_protocol::usbmux::Phone& phone,
               camera_protocol::Socket connection) override;
    void plugged(const camera_protocol::usbmux::Phone& phone, bool attached) override;

    // Stops the follower's signal and shuts the Listen connection down, which
    // ends the follower's blocked read.
    void stop();

  private:
    const std::shared_ptr<GuardedRegistry> registry_;
    const LogFn log_;

    camera_protocol::WakeSignal stopping_;

    // The cable's lock and what it guards. Stopping happens under it too, so
    // that a Listen connection is either shut down by `stop` or refused.
    std::mutex lock_;
    camera_protocol::Socket listening_;
};

} // namespace obs_camera_plugin::direct
