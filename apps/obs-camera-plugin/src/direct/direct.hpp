// The direct service as its users see it: the process-wide
// `Direct`, the subscriptions it hands to camera sources, the
// identity file and the computer's name.
#pragma once

#include "camera_protocol/expected.hpp"
#include "direct/feed.hpp"
#include "direct/found.hpp"
#include "direct/inner.hpp"
#include "hub/listing.hpp"
#include "hub/status.hpp"
#include "settings.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace obs_camera_plugin::direct {

// A source's hold on a feed: shared ownership of the service, the feed and the
// subscriber. Dropping it leaves the feed; the last one to leave closes it.
class Subscription {
  public:
    Subscription(std::shared_ptr<Inner> service, std::shared_ptr<Feed> feed,
                 std::shared_ptr<Subscriber> subscriber);
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // A copy of the feed's status.
    hub::DirectStatus status() const;

    const std::shared_ptr<Feed>& feed() const { return feed_; }
    const std::shared_ptr<Subscriber>& subscriber() const { return subscriber_; }
    Subscriber::NextMessage next(std::uint64_t wait_us) { return subscriber_->next(wait_us); }

  private:
    void leave();

    std::shared_ptr<Inner> service_;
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
    static Direct create(Identity identity, BonjourFn bonjour, std::optional<OpenFn> open,
                         LogFn log);

    // A subscription to the feed of the camera the settings pick by id, or none
    // when the camera is not to be played directly.
    std::optional<Subscription> choose(const Settings& settings, bool sound) const;

    // Stops the service: closes every feed, joins every attempt thread and
    // releases the browse. There is no way back.
    void stop() const;

    void look() const { inner_->look(); }
    std::vector<hub::Phone> phones() const { return inner_->phones(); }

    Inner& inner() const { return *inner_; }
    const std::shared_ptr<Inner>& shared() const { return inner_; }

  private:
    explicit Direct(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Inner> inner_;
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
                                     BonjourFn bonjour, std::optional<OpenFn> open, LogFn log,
                                     const std::function<void(const std::string&)>& error_log);

// The open callable of the default service: usbmux::open when CABLE is on,
// none otherwise.
std::optional<OpenFn> cable_open();

// --- DIRECT: the process-wide, once-only cell -------------------------------------

// The service, created on first use from config_dir(), computer_name() and the
// bonjour callable; none when the identity could not be kept.
std::optional<Direct> direct_service();

// Stops the service if it was ever created; never creates it.
void stop_direct();

// Whether the cell has been initialised (created or installed).
bool direct_initialised();

// Test hooks. The factory replaces the default creation at the first use of
// the cell; installing fills (or refills) the cell with a given service.
using DirectFactory = std::function<std::optional<Direct>()>;
void set_direct_factory(DirectFactory factory);
void install_direct_for_tests(std::optional<Direct> service);

} // namespace obs_camera_plugin::direct
