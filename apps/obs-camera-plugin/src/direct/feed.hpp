// A phone feed: the meeting point between one phone's play loop and the
// subscribers of the camera sources that show that camera.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/status.hpp"
#include "direct/subscriber.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::direct {

// A cable connection of the same phone waiting to replace a Wi-Fi connection.
struct CableHandover {
    camera_protocol::ws::Request request;
    std::uint64_t device = 0;
    camera_protocol::Socket connection;
};

class Feed {
  public:
    explicit Feed(std::string id);
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    const std::string& id() const { return id_; }

    // Under the state lock: replaces the status and wakes every subscriber.
    void set_status(DirectStatus status);
    DirectStatus status() const;

    // Under the state lock: adds a subscriber (ended at once if the feed has
    // ended; asks for a key frame if a configuration exists).
    void join(std::shared_ptr<Subscriber> subscriber);
    // Removes a subscriber (by identity); true when none remains, in which case
    // the feed is closed.
    bool leave(const Subscriber* subscriber);

    // Gives one received message to the subscribers. True when some subscriber
    // emptied its queue and needs a key frame.
    bool hand(FrameKind kind, SharedBytes message);

    // Set when the last subscription is dropped or the service stops; tells
    // the play loop to close the phone's connection.
    bool closed() const { return closed_.load(); }
    void close() {
        closed_.store(true);
        breaker_.end();
    }
    // Holds the connection an attempt waits on before it plays (the cable
    // dial, the phone's request), so that closing the feed breaks the wait.
    camera_protocol::WaitBreaker& breaker() { return breaker_; }

    bool ended() const;

    struct Wishes {
        bool sound_wanted = false;
        bool key_frame_wanted = false;
    };
    // Under the state lock: takes and clears key_frame_wanted and reads whether
    // any subscriber has sound_on.
    Wishes take_wishes();

    // The hand-over slot, under the hand-over lock.
    std::optional<CableHandover> take_handover();
    void put_handover(CableHandover handed);

    // Marks the feed ended; a status still waiting or admitted becomes ended
    // without a reason; every subscriber is ended.
    void end();

    // For tests and diagnostics.
    std::size_t subscriber_count() const;

  private:
    const std::string id_;
    std::atomic<bool> closed_{false};
    camera_protocol::WaitBreaker breaker_;

    mutable std::mutex handover_lock_;
    std::optional<CableHandover> handover_;

    mutable std::mutex state_lock_;
    DirectStatus status_{DirectStatus::Waiting{}};
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    std::optional<SharedBytes> config_;
    bool key_frame_wanted_ = false;
    bool ended_ = false;
};

} // namespace obs_camera_plugin::direct
