// The direct service behind `Direct` and its subscriptions (`Service`): the
// identity it introduces itself with, the registry, the feeds, the connection
// attempts and the cable follower. Its functions live in direct/service.cpp,
// direct/attempt.cpp, direct/admission.cpp and direct/play.cpp.
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/threads.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/browse.hpp"
#include "direct/direct.hpp"
#include "direct/feed.hpp"
#include "direct/registry.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace obs_camera_plugin::direct {

// The result of admitting a phone.
struct Admission {
    enum class Kind { admitted, not_admitted, refused };
    Kind kind = Kind::not_admitted;
    std::string text; // the camera name when admitted, the outcome when refused
};

// How a play loop ended: an outcome text, a cable connection to
// continue on (Wi-Fi only), or both empty for a quiet end.
struct PlayEnd {
    std::optional<std::string> outcome;
    std::optional<CableHandover> cable;
};

class Cable;

// Service: the service's shared record; `Direct` and every subscription hold
// it, the attempt threads use it until `stop` has joined them.
class Service {
  public:
    Service(std::string name, std::string id, BrowseFn browse_fn, std::optional<OpenFn> open,
            LogFn log);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();

    // The computer's name, sent percent-encoded in "brannovale-obs".
    const std::string& name() const { return name_; }
    // The plug-in's id, sent in "brannovale-obs-id".
    const std::string& id() const { return id_; }
    // Writes the text through the log callable.
    void log(const std::string& text) const;
    const LogFn& log_fn() const { return log_; }
    const std::optional<OpenFn>& open() const { return open_; }

    Guarded<PhoneRegistry>& registry() { return registry_->phones; }
    const std::shared_ptr<GuardedRegistry>& shared_registry() const { return registry_; }

    // Runs `use(found, known)` with the current browse result and the
    // registry, pruned of what the browse no longer reports, under the registry
    // lock; returns what `use` returns. The browse runs before the lock is
    // taken.
    template <class Use> decltype(auto) with_browse_and_registry(Use&& use) {
        const std::vector<BrowsedPhone> found = browse();
        auto registry = registry_->phones.lock();
        registry->prune(found);
        return std::forward<Use>(use)(found, *registry);
    }

    // Defined in direct/admission.cpp.
    Admission admit(Feed& feed, const Route& route, camera_protocol::Socket& stream,
                    const camera_protocol::ws::Request& request);
    // Defined in direct/play.cpp.
    PlayEnd play(Feed& feed, camera_protocol::Socket& stream, bool over_cable);

    // Records and logs that a phone's stream began.
    void served(const std::string& id, const std::string& phone_name, bool over_cable);

    // Starts the cable follower if due; on the first calls waits up to 0.5 s
    // for phones to appear, woken when the registry changes.
    void look();
    // The phones that can be chosen, for the camera property list.
    std::vector<Phone> phones();
    // Wakes a look waiting for phones: the browse has news.
    void found_changed();

    // One connection attempt for one feed; body of an attempt thread.
    void run(std::shared_ptr<Feed> feed);

    struct Chosen {
        std::shared_ptr<Feed> feed;
        std::shared_ptr<Subscriber> subscriber;
    };
    // Under the service lock: joins the feed the service has for the id, or
    // makes one and starts its attempt thread; none once stopped.
    std::optional<Chosen> enter(const std::string& id, bool sound);
    // Whether the service has a feed for the id.
    bool has_feed(const std::string& id);
    // Drops a subscriber; the feed is forgotten when it was the last.
    void leave(const std::shared_ptr<Feed>& feed, const Subscriber* subscriber);
    // Closes every feed, joins every attempt thread, stops the cable follower
    // and releases the browse. There is no way back.
    void stop();
    bool stopped();

  private:
    friend struct ServiceAccess;

    // The phones the browse currently finds; none once stopped.
    std::vector<BrowsedPhone> browse();
    // Forgets the feed's attempt: its network registration, a connection
    // handed to it, its place in `feeds_`; logs the outcome unless the same
    // line was the last one logged for the camera.
    void end_attempt(const std::shared_ptr<Feed>& feed, bool on_network,
                     const std::optional<std::string>& phone_name,
                     const std::optional<std::string>& outcome);
    // Opens a multiplexed connection to port 14320 of a phone on the cable.
    camera_protocol::IoResult<camera_protocol::Socket> dial_cable(Feed& feed, std::uint64_t device);
    // Starts the cable follower's thread (under the service lock); the line
    // to log when it cannot be started.
    std::optional<std::string> start_cable();
    // Stops the cable follower and joins its thread.
    void stop_cable(std::shared_ptr<Cable> cable, std::thread thread);
    // Releases the network registration of a feed.
    void leave_network(const std::shared_ptr<Feed>& feed);
    // Reads the upgrade request, admits and plays over one connection; the
    // hand-over loop. Returns the outcome (none for a quiet end).
    std::optional<std::string> attempt(const std::shared_ptr<Feed>& feed, const Route& route,
                                       camera_protocol::Socket stream, bool& on_network,
                                       std::optional<std::string>& phone_name);

    const std::string name_;
    const std::string id_;
    const LogFn log_;
    const std::optional<OpenFn> open_;
    const std::shared_ptr<GuardedRegistry> registry_;

    // The service lock and the state it guards.
    std::mutex lock_;
    std::optional<std::chrono::steady_clock::time_point> looking_since_;
    std::map<std::string, std::shared_ptr<Feed>> feeds_;
    std::map<std::string, std::string> last_logged_;
    std::shared_ptr<BrowseFn> browse_fn_;
    std::shared_ptr<Cable> cable_;
    std::thread cable_thread_;
    bool stopped_ = false;

    // The attempt threads, each one using this service until it is joined:
    // finished ones when a feed is entered, all of them by `stop`. Started
    // under the service lock, joined outside it.
    camera_protocol::ThreadSet attempts_;
};

} // namespace obs_camera_plugin::direct
