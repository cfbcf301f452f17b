// A stand-in for Apple's USB multiplexer on a Unix socket in a temporary
// folder, for the cable follower's tests: answers Listen and sends the
// Attached and Detached events a test asks for; answers Connect with 0 and
// relays the connection to a phone's camera app on 127.0.0.1, or with 3
// when the test gave the device no app.
#pragma once

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/usbmux.hpp"
#include "direct/inner.hpp"
#include "temp_folder.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::testing {

// An accepting thread gives each connection a thread of its own, which reads one request and then
// either holds the connection for events or turns it into a relay. Tests steer it through app,
// attach, detach and drop_listeners; the lists and counts they share with the threads are guarded
// by lock_.
class FakeUsbmux {
  public:
    using Clock = std::chrono::steady_clock;

    FakeUsbmux() {
        // Opened before the thread starts, as accept_loop uses the listener straight away.
        listener_ = camera_protocol::Listener::unix_path(folder_.file("usbmuxd")).value();
        accepting_ = std::thread([this] { accept_loop(); });
    }
    FakeUsbmux(const FakeUsbmux&) = delete;
    FakeUsbmux& operator=(const FakeUsbmux&) = delete;
    ~FakeUsbmux() {
        stop_.store(true);
        // Joined first, so no connection thread can be added after the list is taken below.
        accepting_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard guard(lock_);
            // Moved out and joined without the lock, because a finishing connection thread may
            // still need it, as listen does to count its end.
            threads = std::move(threads_);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        listener_ = camera_protocol::Listener();
    }

    const std::string& path() const { return listener_.path(); }

    // Opens a connection to this multiplexer and counts it.
    direct::OpenFn open() {
        // Counts the attempt even if connecting fails. The callable holds a plain pointer, so this
        // object must outlive it.
        return [this] {
            {
                std::lock_guard guard(lock_);
                ++opens_;
            }
            return camera_protocol::Socket::connect_unix(path());
        };
    }

    // The camera app of a device: its port on 127.0.0.1, or none when it is
    // not running.
    void app(std::uint64_t device, std::optional<std::uint16_t> port) {
        std::lock_guard guard(lock_);
        // An empty port and a device never named here come to the same: Connect is answered with
        // 3.
        apps_[device] = port;
    }

    // Reaches the Listen connections open right now and isn't repeated to later ones, so a test
    // waits for listens() to rise first. The serial and type go into the XML unescaped and must
    // hold no markup characters.
    void attach(std::uint64_t device, const std::string& serial, const std::string& type = "USB") {
        send_event("<dict><key>DeviceID</key><integer>" + std::to_string(device) +
                   "</integer><key>MessageType</key><string>Attached</string>"
                   "<key>Properties</key><dict><key>ConnectionSpeed</key><integer>480000000"
                   "</integer><key>ConnectionType</key><string>" +
                   type + "</string><key>DeviceID</key><integer>" + std::to_string(device) +
                   "</integer><key>SerialNumber</key><string>" + serial +
                   "</string></dict></dict>");
    }
    void detach(std::uint64_t device) {
        send_event("<dict><key>DeviceID</key><integer>" + std::to_string(device) +
                   "</integer><key>MessageType</key><string>Detached</string></dict>");
    }
    // Ends every Listen connection, as a multiplexer that goes away does.
    void drop_listeners() {
        std::lock_guard guard(lock_);
        for (camera_protocol::Socket& each : listeners_) {
            // Shutting down a duplicate ends the connection itself, so the thread reading the
            // other descriptor in listen sees the end and counts it.
            each.shutdown_both();
        }
        listeners_.clear();
    }

    int opens() {
        std::lock_guard guard(lock_);
        return opens_;
    }
    // Listen requests answered, and Listen connections that have ended.
    int listens() {
        std::lock_guard guard(lock_);
        return listens_;
    }
    int listens_ended() {
        std::lock_guard guard(lock_);
        return listens_ended_;
    }
    // When each Connect for the device came.
    std::vector<Clock::time_point> connects(std::uint64_t device) {
        std::lock_guard guard(lock_);
        // A device without any Connect yet gives an empty list.
        return connects_[device];
    }
    // The PortNumber of every Connect request.
    std::vector<std::uint64_t> ports() {
        std::lock_guard guard(lock_);
        return ports_;
    }

  private:
    using Socket = camera_protocol::Socket;
    static constexpr std::uint64_t POLL_US = 20'000;

    static std::string plist(const std::string& inside) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + inside +
               "</plist>\n";
    }

    // The header is built from the length of the text, so the text has to be complete first. Both
    // go out in a single write.
    static bool write_message(Socket& socket, const std::string& inside) {
        const std::string text = plist(inside);
        auto head = camera_protocol::usbmux::header(static_cast<std::uint32_t>(text.size()));
        std::vector<std::uint8_t> bytes(head.size() + text.size());
        std::copy(head.begin(), head.end(), bytes.begin());
        std::copy(text.begin(), text.end(), bytes.begin() + head.size());
        return socket.write_all(bytes).has_value();
    }

    static bool answer(Socket& socket, int number) {
        return write_message(socket, "<dict><key>MessageType</key><string>Result</string>"
                                     "<key>Number</key><integer>" +
                                         std::to_string(number) + "</integer></dict>");
    }

    // Holding the lock throughout gives each listener the events in the same order and keeps two
    // messages from mixing on one socket. A failed write is ignored, as a client that has left
    // stays in the list.
    void send_event(const std::string& inside) {
        std::lock_guard guard(lock_);
        for (Socket& each : listeners_) {
            write_message(each, inside);
        }
    }

    void accept_loop() {
        using namespace std::chrono_literals;
        while (!stop_.load()) {
            auto accepted = listener_.accept(20ms);
            if (!accepted) {
                continue;
            }
            std::lock_guard guard(lock_);
            // The socket sits behind a shared_ptr so that the lambda can move it out although its
            // captures are const. A new thread that needs the lock waits until it is in the list.
            threads_.emplace_back(
                [this, socket = std::make_shared<Socket>(std::move(accepted).value())] {
                    handle(std::move(*socket));
                });
        }
    }

    // Waits for something to read, looking at the stop flag meanwhile; false
    // when stopping.
    bool wait_readable(const Socket& socket) {
        while (!stop_.load()) {
            auto ready = camera_protocol::message_reader::readable(socket, POLL_US);
            // An error counts as readable too; the caller's next read then reports it.
            if (!ready || *ready) {
                return true;
            }
        }
        return false;
    }

    void handle(Socket socket) {
        using namespace std::chrono_literals;
        // Waiting first lets a client stay idle without a time limit. Once bytes arrive, the
        // 2-second timeout keeps a half-sent request from holding up the destructor.
        if (!wait_readable(socket) || !socket.set_read_timeout(camera_protocol::Duration(2s))) {
            return;
        }
        auto request = camera_protocol::usbmux::read(socket);
        if (!request) {
            return;
        }
        const auto* type = request->get("MessageType");
        if (type == nullptr || type->string() == nullptr) {
            return;
        }
        if (*type->string() == "Listen") {
            listen(std::move(socket));
        } else if (*type->string() == "Connect") {
            connect(std::move(socket), *request);
        }
    }

    void listen(Socket socket) {
        // The duplicate goes to listeners_ for sending events while this thread keeps reading the
        // first. The answer is sent before the duplicate is listed, so no event can overtake it.
        auto events = socket.duplicate();
        if (!events || !answer(socket, 0)) {
            return;
        }
        {
            std::lock_guard guard(lock_);
            ++listens_;
            listeners_.push_back(std::move(events).value());
        }
        // The client sends nothing more; its end or a drop ends the connection.
        while (wait_readable(socket)) {
            std::uint8_t byte = 0;
            auto got = socket.read_some(std::span(&byte, 1));
            if (!got || *got == 0) {
                break;
            }
        }
        {
            std::lock_guard guard(lock_);
            ++listens_ended_;
        }
    }

    void connect(Socket socket, const camera_protocol::usbmux::Value& request) {
        using namespace std::chrono_literals;
        const auto* device = request.get("DeviceID");
        const auto* port = request.get("PortNumber");
        if (device == nullptr || device->integer() == nullptr || port == nullptr ||
            port->integer() == nullptr) {
            // A request without a whole-number device or port gets 1, and isn't recorded in
            // connects or ports.
            answer(socket, 1);
            return;
        }
        // Copied out under the lock, so the slow TCP connect below doesn't block the test or other
        // connections.
        std::optional<std::uint16_t> app;
        {
            std::lock_guard guard(lock_);
            connects_[*device->integer()].push_back(Clock::now());
            ports_.push_back(*port->integer());
            auto entry = apps_.find(*device->integer());
            if (entry != apps_.end()) {
                app = entry->second;
            }
        }
        if (!app) {
            answer(socket, 3);
            return;
        }
        auto address = camera_protocol::resolve("127.0.0.1:" + std::to_string(*app));
        if (!address || address->empty()) {
            answer(socket, 3);
            return;
        }
        // The phone is reached before the answer goes out, so a 0 means that the relay has both
        // ends.
        auto phone = Socket::connect_tcp(address->front(), camera_protocol::Duration(2s));
        if (!phone) {
            answer(socket, 3);
            return;
        }
        if (!answer(socket, 0)) {
            return;
        }
        // After the answer of 0 the connection carries the phone's own bytes, with no more
        // multiplexer messages.
        relay(socket, *phone);
    }

    // Copies bytes both ways until either side ends.
    void relay(Socket& one, Socket& other) {
        std::vector<std::uint8_t> buffer(1 << 16);
        pollfd fds[2] = {{one.fd(), POLLIN, 0}, {other.fd(), POLLIN, 0}};
        Socket* sockets[2] = {&one, &other};
        while (!stop_.load()) {
            fds[0].revents = fds[1].revents = 0;
            // Wakes after 20 ms without traffic to look at the stop flag.
            int ready = ::poll(fds, 2, 20);
            if (ready < 0) {
                return;
            }
            for (int i = 0; i < 2; ++i) {
                // A hang-up or an error sets revents as well, so it gets past this check and the
                // read below ends the relay.
                if (fds[i].revents == 0) {
                    continue;
                }
                auto got = sockets[i]->read_some(buffer);
                // The index 1 - i picks the opposite socket: bytes from socket 0 go to socket 1
                // and the other way round. An end on either side ends both directions.
                if (!got || *got == 0 ||
                    !sockets[1 - i]->write_all(std::span(buffer.data(), *got))) {
                    return;
                }
            }
        }
    }

    // Declared before the listener, so the folder with the socket file is destroyed after it.
    TempFolder folder_{"fake-usbmux"};
    camera_protocol::Listener listener_;
    std::atomic<bool> stop_{false};
    std::thread accepting_;

    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::vector<Socket> listeners_;
    std::map<std::uint64_t, std::optional<std::uint16_t>> apps_;
    std::map<std::uint64_t, std::vector<Clock::time_point>> connects_;
    std::vector<std::uint64_t> ports_;
    int opens_ = 0;
    int listens_ = 0;
    int listens_ended_ = 0;
};

} // namespace obs_camera_plugin::testing
