/*
 * Passes messages from a camera's thread to one watcher's thread under a single mutex. push drops
 * rather than waits when the limits are reached, and take sleeps until there is a message, the end
 * or a timeout.
 */
#include "watcher_queue.hpp"

#include <chrono>

namespace hub_sim {

void WatcherQueue::set_sound(bool wanted) {
    std::lock_guard lock(mutex_);
    sound_wanted_ = wanted;
}

bool WatcherQueue::fits(const RelayedMessage& message) const {
    return queue_.size() < MAX_MESSAGES && bytes_ + message.payload->size() <= MAX_BYTES;
}

void WatcherQueue::push(const RelayedMessage& message) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || (message.kind == RelayedKind::sound && !sound_wanted_)) {
            return;
        }
        if (message.kind == RelayedKind::config) {
            // Skipping starts here too, so after the queue is emptied the next frame let in must
            // be a video key frame.
            if (!fits(message)) {
                dropped_ += queue_.size();
                queue_.clear();
                bytes_ = 0;
                skipping_ = true;
            }
        } else if (skipping_ || !fits(message)) {
            // A sound frame never ends the skipping, even if it fits.
            const bool resumes =
                message.kind == RelayedKind::video && message.key_frame && fits(message);
            if (!resumes) {
                skipping_ = true;
                ++dropped_;
                return;
            }
            skipping_ = false;
        }
        queue_.push_back(message);
        bytes_ += message.payload->size();
    }
    changed_.notify_one();
}

void WatcherQueue::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_one();
}

WatcherQueue::Taken WatcherQueue::take(std::uint64_t wait_us) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::microseconds(wait_us),
                      [this] { return !queue_.empty() || ended_; });
    Taken taken;
    taken.dropped = dropped_;
    if (queue_.empty()) {
        // Reported only once the queue is empty, so a watcher that stops on `ended` has taken
        // every queued message.
        taken.ended = ended_;
        return taken;
    }
    taken.message = std::move(queue_.front());
    queue_.pop_front();
    bytes_ -= taken.message->payload->size();
    return taken;
}

} // namespace hub_sim
