// The direct service's registry of phones: what it has learned about where
// each camera can be reached, shared with the cable follower.
#pragma once

#include "base/guarded.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/browse.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace obs_camera_plugin::direct {

class Feed;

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

// What the service has learned about phones; behind the registry lock of its
// `GuardedRegistry`.
struct PhoneRegistry {
    // Network addresses at which a phone announced for the camera id answered
    // as another camera.
    std::vector<std::pair<AddressKey, std::string>> elsewhere;
    // Phones on a cable by USB device id, with the identity each one gave.
    std::map<std::uint64_t, camera_protocol::ws::CameraIdentity> cable;
    // Feeds whose attempt currently goes over Wi-Fi, by camera id.
    std::map<std::string, std::shared_ptr<Feed>> on_network;
    // Counted up whenever phones are learned or forgotten or the service
    // stops, so that a wait for phones to appear needs no polling.
    std::uint64_t changes = 0;
    bool closed = false;

    // Cable first, then the first found entry not in `elsewhere`.
    Route route(const std::vector<BrowsedPhone>& found, const std::string& id) const;
    // Whether (address, id) is in `elsewhere`.
    bool is_elsewhere(const sockaddr_in& address, const std::string& id) const;
    // Removes every `elsewhere` pair that `found` no longer reports.
    void prune(const std::vector<BrowsedPhone>& found);
};

// The registry behind its lock (the registry lock), and the condition its
// changes are signalled on; shared by the service and the cable follower.
// Locks: a feed's hand-over lock may be taken with the registry lock held
// (the cable follower hands a connection over), never the reverse; the
// service lock and the registry lock are not held together.
struct GuardedRegistry {
    Guarded<PhoneRegistry> phones;
    std::condition_variable changed;

    // Counts a change and wakes the waiters; `registry` is the value reached
    // through `phones`, so the registry lock is held.
    void note_change(PhoneRegistry& registry) {
        ++registry.changes;
        changed.notify_all();
    }
};

} // namespace obs_camera_plugin::direct
