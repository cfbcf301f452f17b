// What another thread uses to break a source worker's blocked read.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wake_signal.hpp"
#include "direct/subscriber.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace obs_camera_plugin {

// Through a read breaker another thread can break the worker's blocked read: one
// of a duplicate of the socket it reads from, shared ownership of the direct
// service's subscriber it waits on, or of the breaker of a connection being
// opened; or nothing.
class ReadBreaker {
  public:
    ReadBreaker() = default;
    ReadBreaker(std::nullopt_t) {}
    ReadBreaker(camera_protocol::Socket socket) : socket_(std::move(socket)) {}
    ReadBreaker(std::shared_ptr<direct::Subscriber> subscriber)
        : subscriber_(std::move(subscriber)) {}
    ReadBreaker(std::shared_ptr<camera_protocol::WaitBreaker> opening)
        : opening_(std::move(opening)) {}

    explicit operator bool() const {
        return socket_.is_open() || subscriber_ != nullptr || opening_ != nullptr;
    }

    // Breaks the worker's read: shuts the socket's reading down, or wakes the
    // subscriber.
    void interrupt() const {
        if (socket_.is_open()) {
            // The read side only, so that the worker can still say goodbye
            // with a close frame.
            socket_.shutdown_read();
        }
        if (subscriber_) {
            subscriber_->wake();
        }
        if (opening_) {
            opening_->end();
        }
    }

  private:
    camera_protocol::Socket socket_;
    std::shared_ptr<direct::Subscriber> subscriber_;
    std::shared_ptr<camera_protocol::WaitBreaker> opening_;
};

} // namespace obs_camera_plugin
