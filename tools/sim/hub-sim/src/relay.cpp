/*
 * Passes the messages of each connected camera on to the queues of its watchers, and keeps the
 * list of connected cameras. config() and frame() both go through push(), which copies the payload
 * once and gives every queue a share of that copy. The camera's mutex covers its name, queues,
 * newest config and ended flag, while Relay's own mutex covers the list. A camera enters through
 * join() and goes through leave(), which also ends its watchers.
 */
#include "relay.hpp"

#include <algorithm>

namespace hub_sim {

std::string RelayedCamera::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void RelayedCamera::rename(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
}

void RelayedCamera::push(RelayedKind kind, std::span<const std::uint8_t> payload, bool key_frame) {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return;
    }
    const bool is_config = kind == RelayedKind::config;
    // A config is kept even when nobody watches, because watch() gives it to whoever comes later.
    if (watchers_.empty() && !is_config) {
        return; // nobody to copy the frame for
    }
    RelayedMessage message{
        std::make_shared<const std::vector<std::uint8_t>>(payload.begin(), payload.end()), kind,
        key_frame};
    if (is_config) {
        latest_config_ = message.payload;
    }
    // Each push takes the watcher's lock only briefly and never waits for it.
    for (const auto& watcher : watchers_) {
        watcher->push(message);
    }
}

void RelayedCamera::config(std::span<const std::uint8_t> payload) {
    push(RelayedKind::config, payload, false);
}

void RelayedCamera::frame(std::span<const std::uint8_t> payload, camera_protocol::wire::Track track,
                          bool key_frame) {
    push(track == camera_protocol::wire::Track::sound ? RelayedKind::sound : RelayedKind::video,
         payload, key_frame);
}

void RelayedCamera::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (const auto& watcher : watchers_) {
        watcher->end();
    }
    watchers_.clear();
}

std::shared_ptr<WatcherQueue> RelayedCamera::watch(bool sound_wanted) {
    auto queue = std::make_shared<WatcherQueue>(sound_wanted);
    std::lock_guard lock(mutex_);
    if (ended_) {
        queue->end();
        return queue;
    }
    // The lock is held from here until the queue is in the list, so no frame can get in ahead of
    // the stored config and no newer config is missed.
    if (latest_config_) {
        queue->push(RelayedMessage{latest_config_, RelayedKind::config, false});
    }
    watchers_.push_back(queue);
    key_frame_wished_.store(true);
    return queue;
}

void RelayedCamera::unwatch(const std::shared_ptr<WatcherQueue>& queue) {
    std::lock_guard lock(mutex_);
    std::erase(watchers_, queue);
}

std::variant<std::shared_ptr<RelayedCamera>, std::string> Relay::join(const std::string& id,
                                                                      const std::string& name) {
    if (find_camera(options_, id) != nullptr) {
        return std::string(ID_TAKEN);
    }
    std::lock_guard lock(mutex_);
    for (const auto& camera : cameras_) {
        if (camera->id() == id) {
            return std::string(ID_TAKEN);
        }
    }
    auto camera = std::make_shared<RelayedCamera>(id, name);
    cameras_.push_back(camera);
    return camera;
}

void Relay::leave(const std::shared_ptr<RelayedCamera>& camera) {
    {
        std::lock_guard lock(mutex_);
        std::erase(cameras_, camera);
    }
    // Done outside the list's lock, so find() and listed() need not wait while the watchers are
    // ended.
    camera->end();
}

// The shared pointer keeps the camera usable even if it leaves right after; watch() then returns a
// queue that has already ended.
std::shared_ptr<RelayedCamera> Relay::find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    for (const auto& camera : cameras_) {
        if (camera->id() == id) {
            return camera;
        }
    }
    return nullptr;
}

std::vector<IngestedCamera> Relay::listed() const {
    std::lock_guard lock(mutex_);
    std::vector<IngestedCamera> listed;
    for (const auto& camera : cameras_) {
        listed.push_back({camera->id(), camera->name()});
    }
    return listed;
}

} // namespace hub_sim
