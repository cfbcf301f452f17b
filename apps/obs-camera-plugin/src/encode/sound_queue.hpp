// Sound blocks on their way from the host's audio callback to the sending
// session: a short, bounded hand-over that never blocks the callback for long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace obs_camera_plugin::encode {

// One block of captured sound.
struct SoundBlock {
    std::vector<float> samples;   // interleaved, frames x channels
    std::uint64_t capture_us = 0; // capture time on the protocol clock (camera_protocol::now_us)
    std::uint32_t frames = 0;
};

// At most CAPACITY blocks: when the session falls behind, the oldest sound
// goes first, so what is sent stays recent. Safe from any thread.
class SoundQueue {
  public:
    static constexpr std::size_t CAPACITY = 64;

    // Adds the block; on a full queue the oldest block is dropped first.
    void push(SoundBlock block);
    // The oldest block, or none when the queue is empty.
    std::optional<SoundBlock> pop();
    void clear();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::deque<SoundBlock> blocks_;
};

} // namespace obs_camera_plugin::encode
