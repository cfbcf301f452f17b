// One camera source's side of a phone feed: its bounded queue of the
// phone's camera messages and the way to wake the source's worker.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/socket.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::direct {

// One whole camera message as received from the phone, shared, never copied.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What a message handed to a feed is: a StreamConfig (2), a video Frame (0),
// a video Frame that is a key frame (1) or a sound Frame (4).
enum class FrameKind : std::uint8_t { video = 0, key_video = 1, config = 2, sound = 4 };

// One source's bounded queue of camera messages and the way to wake its
// worker. Locks: the feed's state lock may be held while the subscriber's is
// taken, never the reverse.
class Subscriber {
  public:
    static constexpr std::size_t LIMIT = 31;
    static constexpr std::size_t LIMIT_WITH_SOUND = 55;
    // The queue's bytes are bounded too: a phone's messages may be up to
    // 8 MiB each, and a stalled source must not hold hundreds of them.
    static constexpr std::size_t LIMIT_BYTES = 32u << 20;

    // Makes the wake pair (both ends non-blocking); the system's error text.
    static camera_protocol::Expected<std::shared_ptr<Subscriber>, std::string> create(bool sound);

    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;
    ~Subscriber();

    struct NextMessage {
        bool ended = false;
        std::optional<SharedBytes> message;
    };

    // The next queued message, waiting up to `wait_us` microseconds. Returns
    // early when a message is queued, when the feed ends, or after `wake`.
    NextMessage next(std::uint64_t wait_us);

    // Makes a waiting or the next `next` return at once.
    void wake();
    // Marks the subscriber ended and wakes it.
    void end();

    // Queue one message (used by Feed::hand, under the feed's state lock).
    // True when the queue was emptied and a key frame is needed.
    bool video(const std::optional<SharedBytes>& config, const SharedBytes& message,
               FrameKind kind);
    bool sound(const SharedBytes& message);

    // Sets `waiting` (a new configuration arrived).
    void wait_for_key_frame();
    // Marks ended without a wake byte (joining an ended feed).
    void end_quietly();

    // The source currently wants sound; read by the play loop.
    std::atomic<bool> sound_on{false};

    // Sound messages are queued for this subscriber.
    bool sound() const { return sound_; }
    std::size_t limit() const { return sound_ ? LIMIT_WITH_SOUND : LIMIT; }

    // For tests and diagnostics.
    std::size_t queued() const;
    bool waiting() const;
    bool ended() const;
    bool signalled() const { return signalled_.load(); }
    // Bytes currently readable on the reading end of the wake pair.
    std::size_t pending_wake_bytes() const;

  private:
    Subscriber(bool sound, camera_protocol::Socket reading, camera_protocol::Socket writing);
    void signal(); // under lock_
    // Under lock_: the queue with its byte count.
    void push(const SharedBytes& message);
    SharedBytes pop();
    void clear();
    bool room_for(std::size_t count, std::size_t bytes) const;

    const bool sound_;
    camera_protocol::Socket reading_;
    camera_protocol::Socket writing_;
    std::atomic<bool> signalled_{false};

    mutable std::mutex lock_;
    std::deque<SharedBytes> queue_;
    std::size_t queued_bytes_ = 0;
    bool waiting_ = true;
    bool ended_ = false;
    bool woken_ = false;
};

} // namespace obs_camera_plugin::direct
