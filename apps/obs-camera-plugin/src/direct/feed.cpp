#include "direct/feed.hpp"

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

// --- Subscriber ------------------------------------------------------------------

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
    if (!set_non_blocking(reading.fd()) || !set_non_blocking(writing.fd())) {
        return camera_protocol::unexpected(system_text(errno));
    }
    return std::shared_ptr<Subscriber>(
        new Subscriber(sound, std::move(reading), std::move(writing)));
}

void Subscriber::signal() {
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
        if (!queue_.empty()) {
            woken_ = false;
            SharedBytes message = std::move(queue_.front());
            queue_.pop_front();
            return NextMessage{false, std::move(message)};
        }
        if (ended_ || woken_) {
            woken_ = false;
            return NextMessage{ended_, std::nullopt};
        }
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
        auto ready = camera_protocol::socket::readable(reading_, wait_us - passed);
        if (!ready || *ready) {
            break;
        }
    }
    std::lock_guard guard(lock_);
    woken_ = false;
    if (!queue_.empty()) {
        SharedBytes message = std::move(queue_.front());
        queue_.pop_front();
        return NextMessage{false, std::move(message)};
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
    const std::size_t most = limit();
    if (waiting_) {
        if (!config || kind != FrameKind::key_video) {
            return false;
        }
        if (queue_.size() > most - 2) {
            queue_.clear();
        }
        queue_.push_back(*config);
        queue_.push_back(message);
        waiting_ = false;
        signal();
        return false;
    }
    if (queue_.size() >= most) {
        queue_.clear();
        waiting_ = true;
        return true;
    }
    queue_.push_back(message);
    signal();
    return false;
}

bool Subscriber::sound(const SharedBytes& message) {
    std::lock_guard guard(lock_);
    if (waiting_) {
        return false;
    }
    if (queue_.size() < limit()) {
        queue_.push_back(message);
        signal();
        return false;
    }
    queue_.clear();
    waiting_ = true;
    return true;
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

// --- Feed ------------------------------------------------------------------------

Feed::Feed(std::string id) : id_(std::move(id)) {}

void Feed::set_status(hub::DirectStatus status) {
    std::lock_guard guard(state_lock_);
    status_ = std::move(status);
    for (const auto& subscriber : subscribers_) {
        subscriber->wake();
    }
}

hub::DirectStatus Feed::status() const {
    std::lock_guard guard(state_lock_);
    return status_;
}

void Feed::join(std::shared_ptr<Subscriber> subscriber) {
    std::lock_guard guard(state_lock_);
    if (ended_) {
        subscriber->end_quietly();
    }
    if (config_) {
        key_frame_wanted_ = true;
    }
    subscribers_.push_back(std::move(subscriber));
}

bool Feed::leave(const Subscriber* subscriber) {
    std::lock_guard guard(state_lock_);
    std::erase_if(subscribers_, [subscriber](const std::shared_ptr<Subscriber>& each) {
        return each.get() == subscriber;
    });
    if (subscribers_.empty()) {
        closed_.store(true);
        return true;
    }
    return false;
}

bool Feed::hand(FrameKind kind, SharedBytes message) {
    std::lock_guard guard(state_lock_);
    bool needs_key = false;
    switch (kind) {
    case FrameKind::config:
        for (const auto& subscriber : subscribers_) {
            subscriber->wait_for_key_frame();
        }
        config_ = std::move(message);
        return false;
    case FrameKind::video:
    case FrameKind::key_video:
        for (const auto& subscriber : subscribers_) {
            needs_key = subscriber->video(config_, message, kind) || needs_key;
        }
        return needs_key;
    case FrameKind::sound:
        for (const auto& subscriber : subscribers_) {
            if (subscriber->sound()) {
                needs_key = subscriber->sound(message) || needs_key;
            }
        }
        return needs_key;
    }
    return false;
}

bool Feed::ended() const {
    std::lock_guard guard(state_lock_);
    return ended_;
}

Feed::Wishes Feed::take_wishes() {
    std::lock_guard guard(state_lock_);
    Wishes wishes;
    wishes.key_frame_wanted = std::exchange(key_frame_wanted_, false);
    wishes.sound_wanted = std::any_of(subscribers_.begin(), subscribers_.end(),
                                      [](const auto& each) { return each->sound_on.load(); });
    return wishes;
}

std::optional<Handed> Feed::take_handed() {
    std::lock_guard guard(handover_lock_);
    return std::exchange(handed_, std::nullopt);
}

void Feed::put_handed(Handed handed) {
    std::optional<Handed> previous;
    {
        std::lock_guard guard(handover_lock_);
        previous = std::exchange(handed_, std::move(handed));
    }
    // A connection handed earlier and not taken is turned away and closed
    // here, outside the lock.
    if (previous) {
        refuse_handed(*previous);
    }
}

void answer_unavailable(camera_protocol::Socket& connection) {
    static constexpr std::string_view answer = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
    [[maybe_unused]] auto limited = connection.set_write_timeout(std::chrono::seconds(2));
    [[maybe_unused]] auto written = connection.write_all(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
}

void refuse_handed(Handed& handed) {
    answer_unavailable(handed.connection);
    handed.connection.close();
}

void Feed::end() {
    std::lock_guard guard(state_lock_);
    ended_ = true;
    if (std::holds_alternative<hub::DirectStatus::Waiting>(status_) ||
        std::holds_alternative<hub::DirectStatus::Admitted>(status_)) {
        status_ = hub::DirectStatus::Ended{};
    }
    for (const auto& subscriber : subscribers_) {
        subscriber->end();
    }
}

std::size_t Feed::subscriber_count() const {
    std::lock_guard guard(state_lock_);
    return subscribers_.size();
}

} // namespace obs_camera_plugin::direct
