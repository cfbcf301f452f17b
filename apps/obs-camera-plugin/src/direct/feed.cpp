/*
 * Passes the messages of one phone's stream to its subscribers and gathers what they want in
 * return. Messages go in through hand, and requests for sound or a key frame come out through
 * take_wishes. One lock guards the status, the configuration and the subscriber list, and it is
 * held while subscribers are called, so a subscriber must not call back into the feed from there.
 * The hand-over slot has its own lock, so swapping a connection does not wait for message
 * delivery.
 */
#include "direct/feed.hpp"

#include "direct/refusal.hpp"

#include <algorithm>
#include <utility>

namespace obs_camera_plugin::direct {

Feed::Feed(std::string id) : id_(std::move(id)) {}

void Feed::set_status(DirectStatus status) {
    std::lock_guard guard(state_lock_);
    status_ = std::move(status);
    for (const auto& subscriber : subscribers_) {
        subscriber->wake();
    }
}

DirectStatus Feed::status() const {
    std::lock_guard guard(state_lock_);
    return status_;
}

void Feed::join(std::shared_ptr<Subscriber> subscriber) {
    std::lock_guard guard(state_lock_);
    // An ended subscriber is still added to the list, so that it is counted and removed by leave
    // like the others.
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
        // Pictures after a new configuration can only be decoded from a key frame on, so each
        // subscriber waits for one. The configuration itself travels with the later video calls.
        for (const auto& subscriber : subscribers_) {
            subscriber->wait_for_key_frame();
        }
        config_ = std::move(message);
        return false;
    case FrameKind::video:
    case FrameKind::key_video:
        for (const auto& subscriber : subscribers_) {
            // The call stands left of the || so that it is made for every subscriber. With the
            // operands swapped, a first subscriber returning true would keep the message from the
            // second and third.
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
    // Reading clears the request, so several joins between two calls lead to one key frame
    // request.
    wishes.key_frame_wanted = std::exchange(key_frame_wanted_, false);
    wishes.sound_wanted = std::any_of(subscribers_.begin(), subscribers_.end(),
                                      [](const auto& each) { return each->sound_on.load(); });
    return wishes;
}

std::optional<CableHandover> Feed::take_handover() {
    std::lock_guard guard(handover_lock_);
    // The exchange leaves the slot empty, so a connection is taken once; moving out alone would
    // leave a hollow value behind.
    return std::exchange(handover_, std::nullopt);
}

void Feed::put_handover(CableHandover handed) {
    std::optional<CableHandover> previous;
    {
        std::lock_guard guard(handover_lock_);
        previous = std::exchange(handover_, std::move(handed));
    }
    // A connection handed earlier and not taken is turned away and closed
    // here, outside the lock.
    if (previous) {
        turn_away(previous->connection);
    }
}

void Feed::end() {
    std::lock_guard guard(state_lock_);
    // Set under the lock that join takes, so a subscriber is either in the list and ended below,
    // or sees the flag when it joins.
    ended_ = true;
    if (std::holds_alternative<DirectStatus::Waiting>(status_) ||
        std::holds_alternative<DirectStatus::Admitted>(status_)) {
        status_ = DirectStatus::Ended{};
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
