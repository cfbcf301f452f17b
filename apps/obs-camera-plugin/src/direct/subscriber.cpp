/*
 * Passes camera messages from the threads that hand them out to the worker that plays them,
 * through a queue under `lock_` and a socket pair that a sleeping reader polls. `video` and
 * `sound` queue a message and then `signal`; `next` pops one, or sleeps on the reading end with
 * the lock released. A subscriber starts out waiting, and takes nothing until `video` gets a
 * configuration together with a key frame. A message that does not fit empties the queue and
 * brings that waiting state back.
 */
#include "direct/subscriber.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/message_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace obs_camera_plugin::direct {
namespace {

using camera_protocol::Socket;

std::string system_text(int error) {
    return std::system_category().message(error);
}

bool set_non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

Subscriber::Subscriber(bool sound, Socket reading, Socket writing)
    : sound_(sound), reading_(std::move(reading)), writing_(std::move(writing)) {}

Subscriber::~Subscriber() = default;

camera_protocol::Expected<std::shared_ptr<Subscriber>, std::string> Subscriber::create(bool sound) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return camera_protocol::unexpected(system_text(errno));
    }
    Socket reading(pair[0]);
    Socket writing(pair[1]);
#ifdef SO_NOSIGPIPE
    int on = 1;
    ::setsockopt(pair[1], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    // `signal` sends and `next` drains while holding `lock_`, so neither call may block.
    if (!set_non_blocking(reading.fd()) || !set_non_blocking(writing.fd())) {
        return camera_protocol::unexpected(system_text(errno));
    }
    return std::shared_ptr<Subscriber>(
        new Subscriber(sound, std::move(reading), std::move(writing)));
}

void Subscriber::signal() {
    // One unread byte is enough to wake the reader, so no more are sent until `next` drains it. A
    // failed send leaves the flag unset, and the next signal tries again.
    if (signalled_.load()) {
        return;
    }
    const std::uint8_t byte = 1;
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;
#else
    constexpr int flags = 0;
#endif
    if (::send(writing_.fd(), &byte, 1, flags) == 1) {
        signalled_.store(true);
    }
}

Subscriber::NextMessage Subscriber::next(std::uint64_t wait_us) {
    {
        std::lock_guard guard(lock_);
        // Messages still queued are handed out before the end is reported.
        if (!queue_.empty()) {
            woken_ = false;
            return NextMessage{false, pop()};
        }
        if (ended_ || woken_) {
            woken_ = false;
            return NextMessage{ended_, std::nullopt};
        }
        // A byte left over from messages already popped would cut the coming sleep short. Flag and
        // byte are cleared under the lock that `signal` runs under, so a later signal sends a
        // fresh byte and still ends the sleep.
        if (signalled_.load()) {
            signalled_.store(false);
            std::array<std::uint8_t, 8> drain{};
            [[maybe_unused]] auto got = ::recv(reading_.fd(), drain.data(), drain.size(), 0);
        }
    }
    const std::uint64_t start = camera_protocol::now_us();
    while (true) {
        const std::uint64_t passed = camera_protocol::now_us() - start;
        if (passed >= wait_us) {
            break;
        }
        // Only the remainder is waited for: with `wait_us` 5000 and 2000 passed, 3000. An error
        // ends the wait as readiness does.
        auto ready = camera_protocol::message_reader::readable(reading_, wait_us - passed);
        if (!ready || *ready) {
            break;
        }
    }
    std::lock_guard guard(lock_);
    woken_ = false;
    if (!queue_.empty()) {
        return NextMessage{false, pop()};
    }
    return NextMessage{ended_, std::nullopt};
}

void Subscriber::wake() {
    std::lock_guard guard(lock_);
    woken_ = true;
    signal();
}

void Subscriber::end() {
    std::lock_guard guard(lock_);
    ended_ = true;
    signal();
}

// Enough for a later `next`, which checks `ended_` before sleeping; one already asleep would not
// notice until its wait ends.
void Subscriber::end_quietly() {
    std::lock_guard guard(lock_);
    ended_ = true;
}

void Subscriber::wait_for_key_frame() {
    std::lock_guard guard(lock_);
    waiting_ = true;
}

bool Subscriber::video(const std::optional<SharedBytes>& config, const SharedBytes& message,
                       FrameKind kind) {
    std::lock_guard guard(lock_);
    if (waiting_) {
        if (!config || kind != FrameKind::key_video) {
            return false;
        }
        // Configuration and key frame go in together. Older messages stay ahead of them if both
        // fit; with 30 queued and a limit of 31, 30 + 2 is too many and the old ones go.
        if (!room_for(2, (*config)->size() + message->size())) {
            clear();
        }
        push(*config);
        push(message);
        waiting_ = false;
        signal();
        return false;
    }
    // Later frames may build on dropped ones, so the queue restarts at a key frame. True comes
    // once per overflow, as further calls take the waiting branch.
    if (!room_for(1, message->size())) {
        clear();
        waiting_ = true;
        return true;
    }
    push(message);
    signal();
    return false;
}

bool Subscriber::sound(const SharedBytes& message) {
    std::lock_guard guard(lock_);
    if (waiting_) {
        return false;
    }
    if (room_for(1, message->size())) {
        push(message);
        signal();
        return false;
    }
    clear();
    waiting_ = true;
    return true;
}

void Subscriber::push(const SharedBytes& message) {
    queue_.push_back(message);
    queued_bytes_ += message->size();
}

// The queue must not be empty.
SharedBytes Subscriber::pop() {
    SharedBytes message = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= message->size();
    return message;
}

void Subscriber::clear() {
    queue_.clear();
    queued_bytes_ = 0;
}

bool Subscriber::room_for(std::size_t count, std::size_t bytes) const {
    return queue_.size() + count <= limit() && queued_bytes_ + bytes <= LIMIT_BYTES;
}

std::size_t Subscriber::queued() const {
    std::lock_guard guard(lock_);
    return queue_.size();
}

bool Subscriber::waiting() const {
    std::lock_guard guard(lock_);
    return waiting_;
}

bool Subscriber::ended() const {
    std::lock_guard guard(lock_);
    return ended_;
}

std::size_t Subscriber::pending_wake_bytes() const {
    int count = 0;
    if (::ioctl(reading_.fd(), FIONREAD, &count) != 0 || count < 0) {
        return 0;
    }
    return static_cast<std::size_t>(count);
}

} // namespace obs_camera_plugin::direct
