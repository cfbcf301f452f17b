// What an ingested camera sends, waiting for one watcher: bounded in bytes and
// messages, filled by the camera's connection thread without ever waiting for
// the watcher, emptied by the watcher's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace hub_sim {

enum class RelayedKind { config, video, sound };

// One camera message as the camera sent it, shared by every watcher.
struct RelayedMessage {
    std::shared_ptr<const std::vector<std::uint8_t>> payload;
    RelayedKind kind = RelayedKind::video;
    bool key_frame = false;
};

class WatcherQueue {
  public:
    static constexpr std::size_t MAX_BYTES = 8u << 20;
    static constexpr std::size_t MAX_MESSAGES = 256;

    explicit WatcherQueue(bool sound_wanted) : sound_wanted_(sound_wanted) {}

    // Sound frames are taken only while the watcher wants sound.
    void set_sound(bool wanted);

    // Never waits for the watcher. A frame that does not fit is dropped, and
    // so is every frame after it until a video key frame that fits, so that
    // the watcher never gets a picture whose references it lacks. A
    // StreamConfig is always taken: if it does not fit, everything queued is
    // dropped first (frames of the old stream are of no use after it).
    void push(const RelayedMessage& message);

    // No more messages will come; what is queued can still be taken.
    void end();

    struct Taken {
        std::optional<RelayedMessage> message;
        bool ended = false;        // ended and empty
        std::uint64_t dropped = 0; // messages dropped so far
    };
    // The next message, waiting at most `wait_us` for one.
    Taken take(std::uint64_t wait_us);

  private:
    bool fits(const RelayedMessage& message) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<RelayedMessage> queue_;
    std::size_t bytes_ = 0;
    bool sound_wanted_;
    bool skipping_ = false;
    bool ended_ = false;
    std::uint64_t dropped_ = 0;
};

} // namespace hub_sim
