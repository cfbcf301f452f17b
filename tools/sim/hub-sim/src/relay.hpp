// Cameras that stream to the hub, as the rest of the hub sees them: listed
// while connected, and watched like the synthetic cameras. The camera's
// connection thread hands each message over once; every watcher has a queue
// of its own, so a slow watcher never holds up the camera or the others.
#pragma once

#include "listing.hpp"
#include "options.hpp"
#include "watcher_queue.hpp"

#include "camera_protocol/wire_camera.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace hub_sim {

class RelayedCamera {
  public:
    RelayedCamera(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

    const std::string& id() const { return id_; }
    std::string name() const;
    void rename(std::string name);

    // The camera's messages as received; each is copied once for all watchers.
    void config(std::span<const std::uint8_t> payload);
    void frame(std::span<const std::uint8_t> payload, camera_protocol::wire::Track track,
               bool key_frame);

    // The camera left: every watcher gets what is queued and then the end.
    void end();

    // A new watcher's queue, holding the latest StreamConfig if there is one;
    // already ended if the camera has left.
    std::shared_ptr<WatcherQueue> watch(bool sound_wanted);
    void unwatch(const std::shared_ptr<WatcherQueue>& queue);

    // Whether a watcher joined since the last call: the camera is then asked
    // for a key frame, so that the new watcher need not wait for the next one.
    bool take_key_frame_wish() { return key_frame_wished_.exchange(false); }

  private:
    void push(RelayedKind kind, std::span<const std::uint8_t> payload, bool key_frame);

    const std::string id_;
    mutable std::mutex mutex_;
    std::string name_;
    std::shared_ptr<const std::vector<std::uint8_t>> latest_config_;
    std::vector<std::shared_ptr<WatcherQueue>> watchers_;
    bool ended_ = false;
    std::atomic<bool> key_frame_wished_{false};
};

class Relay {
  public:
    explicit Relay(const Options& options) : options_(options) {}

    static constexpr std::string_view ID_TAKEN = "a camera with this id is already here";

    // The camera joins under its Hello's id, unless that id belongs to a
    // synthetic camera or to another connected camera (then: why not).
    std::variant<std::shared_ptr<RelayedCamera>, std::string> join(const std::string& id,
                                                                   const std::string& name);
    // The camera leaves the listing and its watchers are ended.
    void leave(const std::shared_ptr<RelayedCamera>& camera);

    std::shared_ptr<RelayedCamera> find(std::string_view id) const;
    // The connected cameras in the order they joined.
    std::vector<IngestedCamera> listed() const;

  private:
    const Options& options_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RelayedCamera>> cameras_;
};

} // namespace hub_sim
