// A hub on 127.0.0.1 that accepts watches and then says nothing, holding each
// connection open until it is destroyed.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::testing {

// Accepts WebSocket watches on one background thread and never sends anything after the handshake,
// so a client under test sees a live but silent hub. The thread moves each socket that completes
// its handshake into a list shared under a mutex, and the count of that list tells a test how many
// watches have got through. Destruction sets the stop flag and joins the thread before the sockets
// are released.
class SilentWatchServer {
  public:
    SilentWatchServer()
        : listener_(camera_protocol::Listener::tcp_loopback().value()),
          thread_([this] { serve(); }) {}
    SilentWatchServer(const SilentWatchServer&) = delete;
    SilentWatchServer& operator=(const SilentWatchServer&) = delete;
    ~SilentWatchServer() {
        stop_.store(true);
        thread_.join();
    }

    std::string hub() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

    std::size_t accepted() {
        std::lock_guard guard(lock_);
        return held_.size();
    }

  private:
    void serve() {
        using namespace std::chrono_literals;
        while (!stop_.load()) {
            auto accepted = listener_.accept(50ms);
            if (!accepted) {
                continue;
            }
            camera_protocol::Socket socket = std::move(accepted).value();
            auto request = camera_protocol::ws::read_request(socket, 2s);
            // A connection whose request fails to read or to upgrade is dropped here with its
            // socket, so accepted() counts completed handshakes only.
            if (!request || !camera_protocol::ws::accept(socket, *request, {})) {
                continue;
            }
            std::lock_guard guard(lock_);
            held_.push_back(std::move(socket));
        }
    }

    camera_protocol::Listener listener_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<camera_protocol::Socket> held_;
    // Declared last because the thread starts in the initializer list and uses the members above,
    // which must be constructed by then.
    std::thread thread_;
};

} // namespace obs_camera_plugin::testing
