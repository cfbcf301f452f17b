// The direct service as its users see it: the process-wide service
// (`Direct`), the subscriptions it hands to camera sources, the phones that
// can be chosen, the identity file and the computer's name.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"
#include "camera_protocol/usbmux_follow.hpp"
#include "direct/browse.hpp"
#include "direct/status.hpp"
#include "direct/subscriber.hpp"
#include "hub/target.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::direct {

// Writes one line through the module's log at info level.
using LogFn = std::function<void(const std::string&)>;
// A new connection to Apple's USB multiplexer service (usbmux::open).
using OpenFn = camera_protocol::usbmux::Open;

class Service;
class Feed;
// How the service's own files and its tests reach what `Direct` and
// `Subscription` keep to themselves.
struct ServiceAccess;

// A source's hold on a feed: shared ownership of the service, the feed and the
// subscriber. Dropping it leaves the feed; the last one to leave closes it.
class Subscription {
  public:
    Subscription(std::shared_ptr<Service> service, std::shared_ptr<Feed> feed,
                 std::shared_ptr<Subscriber> subscriber);
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // A copy of the feed's status.
    DirectStatus status() const;

    const std::shared_ptr<Subscriber>& subscriber() const { return subscriber_; }
    Subscriber::NextMessage next(std::uint64_t wait_us) { return subscriber_->next(wait_us); }

  private:
    friend struct ServiceAccess;
    void leave();

    std::shared_ptr<Service> service_;
    std::shared_ptr<Feed> feed_;
    std::shared_ptr<Subscriber> subscriber_;
};

struct Identity {
    std::string name; // the computer's name
    std::string id;   // 32 lower-case hexadecimal digits
};

class Direct {
  public:
    // Builds the service; nothing is started yet.
    static Direct create(Identity identity, BrowseFn browse_fn, std::optional<OpenFn> open,
                         LogFn log);

    // A subscription to the feed of the camera the settings pick by id, or none
    // when the camera is not to be played directly. Orvanta's listing, asked
    // for on the way, is given up soon after `cancelled` says so.
    std::optional<Subscription> choose(const hub::Target& settings, bool sound,
                                       const camera_protocol::Cancelled& cancelled = {}) const;

    // Stops the service: closes every feed, joins every attempt thread and
    // releases the browse. There is no way back.
    void stop() const;

    // Starts following the cable if due; on the first calls waits up to 0.5 s
    // for phones to appear.
    void look() const;
    // The phones that can be chosen, sorted by name.
    std::vector<Phone> phones() const;
    // Called by the browse when the phones it finds change, so that a look
    // waiting for phones wakes and asks it again.
    void found_changed() const;
    // The same as a callable that holds no share of the service, for the
    // browse thread: it does nothing once the service is gone.
    std::function<void()> found_changed_fn() const;

  private:
    friend struct ServiceAccess;
    explicit Direct(std::shared_ptr<Service> service) : service_(std::move(service)) {}
    std::shared_ptr<Service> service_;
};

// Reads or makes the identity file "obs-id" in `folder`; the error's text.
camera_protocol::Expected<std::string, std::string> obs_id(const std::filesystem::path& folder);

// The computer's name for display: gethostname without ".local".
std::string computer_name();
// The same from the raw bytes gethostname gave (none when it failed).
std::string computer_name_from(const std::optional<std::string>& host);

// Creates the service from the identity file in `folder`: none, with one
// error-level line through `error_log`, when the identity cannot be kept.
std::optional<Direct> create_service(const std::filesystem::path& folder, std::string name,
                                     BrowseFn browse_fn, std::optional<OpenFn> open, LogFn log,
                                     const std::function<void(const std::string&)>& error_log);

// The open callable of the default service: usbmux::open when CABLE is on,
// none otherwise.
std::optional<OpenFn> cable_open();

// --- the process-wide, once-only service -----------------------------------------

// The service, created on first use from config_dir(), computer_name() and the
// browse_fn callable; none when the identity could not be kept.
std::optional<Direct> direct_service();

// Stops the service if it was ever created; never creates it.
void stop_direct();

} // namespace obs_camera_plugin::direct
