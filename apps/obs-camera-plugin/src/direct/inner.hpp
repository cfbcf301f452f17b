// The direct service's shared record: identity, the registry of
// known phones (`Known`), the service state and the connection attempts.
// `Inner::admit` and `Inner::play` live in their own files (direct/admission.cpp and
// direct/play.cpp).
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/feed.hpp"
#include "direct/found.hpp"
#include "hub/listing.hpp"

#include "camera_protocol/threads.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace obs_camera_plugin::direct {

// Writes one line through the module's log at info level.
using LogFn = std::function<void(const std::string&)>;
// The network browse: the phones currently found.
using BonjourFn = std::function<std::vector<Found>()>;
// A new connection to Apple's USB multiplexer service (usbmux::open).
using OpenFn = std::function<camera_protocol::IoResult<camera_protocol::Socket>()>;

// How a camera can be reached directly.
struct Route {
    enum class Kind { none, usb, wifi };
    Kind kind = Kind::none;
    std::uint64_t device = 0; // usb: the USB device id
    sockaddr_in address{};    // wifi: IPv4 address and port
    std::string printable{};  // wifi: "a.b.c.d:port"

    static Route none() { return Route{}; }
    static Route usb(std::uint64_t device) {
        Route route;
        route.kind = Kind::usb;
        route.device = device;
        return route;
    }
    static Route wifi(const sockaddr_in& address);

    bool is_none() const { return kind == Kind::none; }
    bool is_usb() const { return kind == Kind::usb; }
    bool is_wifi() const { return kind == Kind::wifi; }
};

// What the service has learned about phones; guarded by the known lock.
struct Known {
    // Network addresses at which a phone announced for the camera id answered
    // as another camera.
    std::vector<std::pair<AddressKey, std::string>> elsewhere;
    // Phones on a cable by USB device id, with the identity each one gave.
    std::map<std::uint64_t, camera_protocol::ws::CameraIdentity> cable;
    // Feeds whose attempt currently goes over Wi-Fi, by camera id.
    std::map<std::string, std::shared_ptr<Feed>> on_network;

    // Cable first, then the first found entry not in `elsewhere`.
    Route route(const std::vector<Found>& found, const std::string& id) const;
    // Whether (address, id) is in `elsewhere`.
    bool is_elsewhere(const sockaddr_in& address, const std::string& id) const;
    // Removes every `elsewhere` pair that `found` no longer reports.
    void prune(const std::vector<Found>& found);
};

// `Known` with its lock, shared by the service and the cable follower.
struct KnownCell {
    std::mutex lock;
    Known known;
    // Counted up, and `changed` notified, whenever phones are learned or
    // forgotten or the service stops, so that a wait for phones to appear
    // needs no polling. Guarded by `lock`.
    std::uint64_t changes = 0;
    bool closed = false;
    std::condition_variable changed;

    // Counts a change and wakes the waiters; called under `lock`.
    void note_change() {
        ++changes;
        changed.notify_all();
    }
};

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
    std::optional<Handed> cable;
};

class Cable;

class Inner {
  public:
    Inner(std::string name, std::string id, BonjourFn bonjour, std::optional<OpenFn> open,
          LogFn log);
    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;
    ~Inner();

    // The computer's name, sent percent-encoded in "brannovale-obs".
    const std::string& name() const { return name_; }
    // The plug-in's id, sent in "brannovale-obs-id".
    const std::string& id() const { return id_; }
    // Writes the text through the log callable.
    void log(const std::string& text) const;
    const LogFn& log_fn() const { return log_; }
    const std::optional<OpenFn>& open() const { return open_; }

    std::mutex& known_lock() { return known_->lock; }
    Known& known() { return known_->known; }
    const std::shared_ptr<KnownCell>& known_cell() const { return known_; }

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
    std::vector<hub::Phone> phones();
    // The current browse result and the known registry, locked and pruned.
    std::pair<std::vector<Found>, std::unique_lock<std::mutex>> found_and_known();

    // One connection attempt for one feed; body of an attempt thread.
    void run(std::shared_ptr<Feed> feed);

    // --- used by Direct and Subscription ---------------------------------------

    struct Chosen {
        std::shared_ptr<Feed> feed;
        std::shared_ptr<Subscriber> subscriber;
    };
    // Steps 6 to 9 of Direct::choose, under the service lock.
    std::optional<Chosen> enter(const std::string& id, bool sound);
    // Whether the service has a feed for the id (step 3 of choose).
    bool has_feed(const std::string& id);
    // Dropping a subscription.
    void leave(const std::shared_ptr<Feed>& feed, const Subscriber* subscriber);
    // Direct::stop.
    void stop();
    bool stopped();

    // For tests: the number of attempt threads not yet joined; whether the
    // cable follower's thread runs; the feed the service has for an id; the
    // last outcome line logged for an id.
    std::size_t thread_count();
    bool following_cable();
    std::shared_ptr<Feed> feed(const std::string& id);
    std::optional<std::string> last_logged(const std::string& id);

  private:
    // Ends an attempt: steps 1 to 4 of "Ending an attempt".
    void end_attempt(const std::shared_ptr<Feed>& feed, bool on_network,
                     const std::optional<std::string>& phone_name,
                     const std::optional<std::string>& outcome);
    // Opens a multiplexed connection to port 14320 of a phone on the cable.
    camera_protocol::IoResult<camera_protocol::Socket> dial_cable(std::uint64_t device);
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
    const std::shared_ptr<KnownCell> known_;

    // The service lock and the state it guards.
    std::mutex lock_;
    std::optional<std::chrono::steady_clock::time_point> looking_since_;
    std::map<std::string, std::shared_ptr<Feed>> feeds_;
    std::map<std::string, std::string> last_logged_;
    std::shared_ptr<BonjourFn> bonjour_;
    std::shared_ptr<Cable> cable_;
    std::thread cable_thread_;
    bool stopped_ = false;

    // The attempt threads, each one using this service until it is joined:
    // finished ones when a feed is entered, all of them by `stop`. Started
    // under the service lock, joined outside it.
    camera_protocol::ThreadSet attempts_;
};

} // namespace obs_camera_plugin::direct
