// A stand-in for a phone's camera app on 127.0.0.1, for the direct service's
// tests: takes the plug-in's TCP connection, sends its WebSocket upgrade
// request with a camera identity, reads the answer and, when admitted,
// optionally sends a Hello, a stream configuration and a key frame, then
// reads hub messages until a close frame or the end of the stream.
#pragma once

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire_camera.hpp"
#include "camera_protocol/ws.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::testing {

// Plays the phone's side on one background thread, one connection after another, while the test
// reads what was recorded through locked accessors. The phone is the WebSocket client although the
// plug-in opened the TCP connection, so it sends the upgrade request and masks its messages.
class FakePhone {
  public:
    struct Options {
        std::string name = "Phone";
        std::optional<std::string> id{}; // none: no identity headers
        bool stream = false;             // send Hello, StreamConfig and a key frame
        bool silent = false;             // accept the connection and send nothing
    };

    // The thread starts in the last initializer, once the other members exist, because serve uses
    // them straight away. A listener that can't be opened makes value() fail here, before any
    // thread runs.
    explicit FakePhone(Options options)
        : options_(std::move(options)),
          listener_(camera_protocol::Listener::tcp_loopback().value()),
          thread_([this] { serve(); }) {}
    FakePhone(const FakePhone&) = delete;
    FakePhone& operator=(const FakePhone&) = delete;
    // The serving loops look at the flag about every 20 ms. A phone still waiting for the answer
    // to its upgrade can hold the join for up to 3 seconds.
    ~FakePhone() {
        stop_.store(true);
        thread_.join();
    }

    std::uint16_t port() const { return listener_.port(); }

    int connections() {
        std::lock_guard guard(lock_);
        return connections_;
    }
    // The first line of every answer to the upgrade request.
    std::vector<std::string> answers() {
        std::lock_guard guard(lock_);
        return answers_;
    }
    // Close codes received (0 for a close frame without a code), and -1 for
    // an end of stream without a close frame.
    std::vector<int> closes() {
        std::lock_guard guard(lock_);
        return closes_;
    }
    // Waits until `closes()` has at least `count` entries.
    bool wait_closes(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return closes_.size() >= count; });
    }
    // Counts refused upgrades and missing answers too, since each read of an answer adds one
    // entry.
    bool wait_answers(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return answers_.size() >= count; });
    }
    bool wait_connections(int count, std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return connections_ >= count; });
    }
    // Hub message tags received.
    std::vector<std::uint8_t> tags() {
        std::lock_guard guard(lock_);
        return tags_;
    }

  private:
    using Socket = camera_protocol::Socket;

    // The short accept timeout lets the loop see a stop. A second connection isn't accepted until
    // handle has returned for the first.
    void serve() {
        using namespace std::chrono_literals;
        while (!stop_.load()) {
            auto accepted = listener_.accept(20ms);
            if (!accepted) {
                continue;
            }
            {
                // Counted before handling, so wait_connections also returns for a silent phone
                // that never gets as far as an answer.
                std::lock_guard guard(lock_);
                ++connections_;
            }
            changed_.notify_all();
            handle(std::move(accepted).value());
        }
    }

    void handle(Socket socket) {
        using namespace std::chrono_literals;
        if (options_.silent) {
            while (!stop_.load()) {
                // Reads and drops whatever arrives, just to notice the other side ending the
                // connection. Nothing is added to answers or closes on this path.
                auto ready = camera_protocol::message_reader::readable(socket, 20'000);
                if (ready && *ready) {
                    std::uint8_t byte;
                    auto got = socket.read_some({&byte, 1});
                    if (!got || *got == 0) {
                        break;
                    }
                }
            }
            return;
        }
        std::string request = "GET /local/camera/v1/ingest HTTP/1.1\r\nHost: obs\r\n"
                              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n";
        if (options_.id) {
            // Percent-encoding keeps spaces, line breaks and non-ASCII letters in the name from
            // breaking the header line. The id goes in as it is, so a test must give one that fits
            // a header.
            request += "brannovale-camera: " + camera_protocol::ws::percent_encode(options_.name) +
                       "\r\nbrannovale-camera-id: " + *options_.id + "\r\n";
        }
        request += "\r\n";
        if (!socket.write_all(
                {reinterpret_cast<const std::uint8_t*>(request.data()), request.size()})) {
            return;
        }
        auto head = camera_protocol::ws::read_head(socket, std::chrono::steady_clock::now() + 3s,
                                                   "the answer is too long");
        // Stays empty when no complete answer came within 3 seconds, so a test can tell silence
        // from a refusal, which has a status line.
        std::string first_line = head ? head->substr(0, head->find("\r\n")) : std::string();
        {
            std::lock_guard guard(lock_);
            answers_.push_back(first_line);
        }
        changed_.notify_all();
        // Anything but status 101 ends the connection without an entry in closes; a refusal shows
        // up in answers alone.
        if (!head || !first_line.starts_with("HTTP/1.1 101")) {
            return;
        }
        if (options_.stream) {
            send_stream(socket);
        }
        camera_protocol::message_reader::Reader reader;
        int close = -1;
        while (!stop_.load()) {
            // Gives up after 20 ms with NothingYet, which leads back to the check of the stop
            // flag.
            auto outcome = reader.next(socket, 20'000);
            if (auto* message =
                    std::get_if<camera_protocol::message_reader::MessageView>(&outcome)) {
                if (message->opcode == camera_protocol::ws::opcode::close) {
                    // The code is the first two payload bytes, high byte first: 0x03 0xE8 gives 3
                    // * 256 + 232 = 1000.
                    close = message->payload.size() >= 2
                                ? (message->payload[0] << 8) | message->payload[1]
                                : 0;
                    break;
                }
                // The first payload byte is the tag; an empty message has none and is skipped. No
                // waiter is notified, so a test has to poll tags().
                if (!message->payload.empty()) {
                    std::lock_guard guard(lock_);
                    tags_.push_back(message->payload[0]);
                }
                continue;
            }
            if (std::holds_alternative<camera_protocol::message_reader::NothingYet>(outcome)) {
                continue;
            }
            break;
        }
        {
            // Stopping the phone during an open connection also lands here, and records -1.
            std::lock_guard guard(lock_);
            closes_.push_back(close);
        }
        changed_.notify_all();
    }

    // A WebSocket client must mask what it sends, and a fixed mask key is enough for a test. The
    // result is dropped because a broken connection shows in the read loop that follows.
    void send(Socket& socket, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> scratch;
        camera_protocol::ws::Bytes part(payload);
        (void)camera_protocol::ws::write_message(socket, camera_protocol::ws::opcode::binary,
                                                 std::span(&part, 1),
                                                 camera_protocol::ws::MaskKey{1, 2, 3, 4}, scratch);
    }

    // Sends the Hello, then the configuration, then the frame that belongs to it: both carry epoch
    // 1. The buffer is cleared in between so that each send carries one message.
    void send_stream(Socket& socket) {
        namespace wire = camera_protocol::wire;
        std::vector<std::uint8_t> out;
        wire::Hello hello;
        hello.id = options_.id.value_or("");
        hello.kind = "iPhone";
        hello.name = options_.name;
        wire::encode(hello, out);
        send(socket, out);
        out.clear();
        wire::StreamConfig config;
        config.epoch = 1;
        config.codec = wire::VideoCodec::h264;
        config.width = 64;
        config.height = 64;
        config.fps = 30;
        config.record = {1, 2, 3};
        wire::encode(config, out);
        send(socket, out);
        out.clear();
        std::vector<std::uint8_t> data{0, 0, 0, 1, 0x65};
        wire::Frame frame;
        frame.epoch = 1;
        frame.key_frame = true;
        frame.seq = 0;
        frame.capture_us = 1;
        frame.data = data;
        wire::encode(frame, out);
        send(socket, out);
    }

    Options options_;
    camera_protocol::Listener listener_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    // Goes with lock_, and is notified after the lock is released whenever connections_, answers_
    // or closes_ has grown.
    std::condition_variable changed_;
    int connections_ = 0;
    std::vector<std::string> answers_;
    std::vector<int> closes_;
    std::vector<std::uint8_t> tags_;
    // Declared last so that it is initialized after everything serve touches.
    std::thread thread_;
};

} // namespace obs_camera_plugin::testing
