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

    // Breaks the worker's read or write: shuts the socket down, or wakes the
    // subscriber.
    void interrupt() const {
        if (socket_.is_open()) {
            // The read side first, so that the worker can still say goodbye
            // with a close frame. A peer that stopped reading leaves no room
            // for one, and the worker may be blocked writing to it: then the
            // write side goes too, and that write fails at once.
            socket_.shutdown_read();
            if (socket_.write_would_wait()) {
                socket_.shutdown_both();
            }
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
