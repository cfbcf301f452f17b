/*
 * A deque behind one mutex hands blocks over in the order they were pushed; each method holds the
 * lock for its whole body.
 */
#include "encode/sound_queue.hpp"

#include <utility>

namespace obs_camera_plugin::encode {

void SoundQueue::push(SoundBlock block) {
    std::lock_guard lock(mutex_);
    // Dropping one block is enough, since only push adds blocks, one per call.
    if (blocks_.size() >= CAPACITY) {
        blocks_.pop_front();
    }
    blocks_.push_back(std::move(block));
}

std::optional<SoundBlock> SoundQueue::pop() {
    std::lock_guard lock(mutex_);
    if (blocks_.empty()) {
        return std::nullopt;
    }
    SoundBlock block = std::move(blocks_.front());
    blocks_.pop_front();
    return block;
}

void SoundQueue::clear() {
    std::lock_guard lock(mutex_);
    blocks_.clear();
}

std::size_t SoundQueue::size() const {
    std::lock_guard lock(mutex_);
    return blocks_.size();
}

} // namespace obs_camera_plugin::encode
