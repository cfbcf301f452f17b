// A stand-in for the hub's camera listing on 127.0.0.1: answers every
// request with the same canned HTTP answer until it is destroyed.
#pragma once

#include "camera_protocol/socket.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::testing {

// Serves one request at a time on its own thread. The answer is fixed at construction, so a test
// that needs another listing starts another server.
class FakeListingServer {
  public:
    // The thread is initialized last, as serve uses the listener, the answer and the lock at once.
    explicit FakeListingServer(std::string answer)
        : listener_(camera_protocol::Listener::tcp_loopback().value()), answer_(std::move(answer)),
          thread_([this] { serve(); }) {}
    FakeListingServer(const FakeListingServer&) = delete;
    FakeListingServer& operator=(const FakeListingServer&) = delete;
    // An idle server stops within about 50 ms; one in the middle of a request first finishes with
    // that client.
    ~FakeListingServer() {
        stop_.store(true);
        thread_.join();
    }

    std::string hub() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

    std::vector<std::string> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }

    // Gives no Content-Length, so the end of the connection marks the end of the JSON.
    static std::string listing(const std::string& json) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
               json;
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
            (void)socket.set_read_timeout(2s);
            (void)socket.set_write_timeout(2s);
            std::string request;
            std::uint8_t chunk[4096];
            // Stops at the blank line that ends the headers, at the end of the stream, on a
            // timeout, or at 64 KiB. What was read by then is recorded and answered, even when
            // incomplete.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                auto got = socket.read_some(chunk);
                if (!got || *got == 0) {
                    break;
                }
                request.append(reinterpret_cast<const char*>(chunk), *got);
            }
            {
                // Recorded before the answer goes out, so a client that has its answer finds its
                // request in requests().
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            (void)socket.write_all(
                {reinterpret_cast<const std::uint8_t*>(answer_.data()), answer_.size()});
        }
    }

    camera_protocol::Listener listener_;
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace obs_camera_plugin::testing
