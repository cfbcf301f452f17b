// Direct::choose and Direct::stop, subscriptions, and creating the service.
#include "direct/direct.hpp"

#include "base/lib.hpp"
#include "camera_protocol/usbmux.hpp"
#include "direct/service.hpp"
#include "hub/listing_client.hpp"

#include <algorithm>

namespace obs_camera_plugin::direct {

// --- Subscription ------------------------------------------------------------------

Subscription::Subscription(std::shared_ptr<Service> service, std::shared_ptr<Feed> feed,
                           std::shared_ptr<Subscriber> subscriber)
    : service_(std::move(service)), feed_(std::move(feed)), subscriber_(std::move(subscriber)) {}

// The old feed is left before the members are overwritten, since leaving needs all three of them.
// Without the self-check, assigning a subscription to itself would leave its feed and empty it.
Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        leave();
        service_ = std::move(other.service_);
        feed_ = std::move(other.feed_);
        subscriber_ = std::move(other.subscriber_);
    }
    return *this;
}

Subscription::~Subscription() {
    leave();
}

// A moved-from subscription holds null pointers and so leaves nothing. The reset makes a second
// call harmless, and drops this object's shares only after the service has been told.
void Subscription::leave() {
    if (service_ && feed_ && subscriber_) {
        service_->leave(feed_, subscriber_.get());
    }
    service_.reset();
    feed_.reset();
    subscriber_.reset();
}

DirectStatus Subscription::status() const {
    // Needs a subscription that has not been moved from, as feed_ is null afterwards.
    return feed_->status();
}

// --- Direct ------------------------------------------------------------------------

Direct Direct::create(Identity identity, BrowseFn browse_fn, std::optional<OpenFn> open,
                      LogFn log) {
    return Direct(std::make_shared<Service>(std::move(identity.name), std::move(identity.id),
                                            std::move(browse_fn), std::move(open), std::move(log)));
}

// Works from the cheapest test to the dearest: the settings, then the known feeds and routes, then
// the listing request. Settings that name a role or have no camera id are turned down before the
// service is touched.
std::optional<Subscription> Direct::choose(const hub::Target& settings, bool sound,
                                           const camera_protocol::Cancelled& cancelled) const {
    if (!settings.role.empty() || settings.camera.empty()) {
        return std::nullopt;
    }
    const std::string& id = settings.camera;
    // Comes before the route is asked for, because on the first calls it gives phones time to
    // appear.
    service_->look();
    // A camera that already has a feed skips the route test: a new source can join that feed even
    // if the phone is no longer found. Otherwise the phone must be reachable by cable or network.
    if (!service_->has_feed(id)) {
        const bool routable = service_->with_browse_and_registry(
            [&](const std::vector<BrowsedPhone>& found, const PhoneRegistry& known) {
                return !known.route(found, id).is_none();
            });
        if (!routable) {
            return std::nullopt;
        }
    }
    // A camera that the listing shows as live is not played directly. When no listing can be had,
    // or it lacks the camera or shows it as not live, the direct way is still taken.
    if (auto listing = hub::fetch_listing(settings, cancelled)) {
        const auto& cameras = listing->cameras;
        bool live = std::any_of(cameras.begin(), cameras.end(), [&](const hub::Camera& camera) {
            return camera.id == id && camera.live;
        });
        if (live) {
            return std::nullopt;
        }
    }
    // The earlier tests ran in separate calls, so the feeds may have changed since; the answer
    // given here is the one that counts.
    auto chosen = service_->enter(id, sound);
    if (!chosen) {
        return std::nullopt;
    }
    return Subscription(service_, std::move(chosen->feed), std::move(chosen->subscriber));
}

void Direct::stop() const {
    service_->stop();
}

void Direct::look() const {
    service_->look();
}

std::vector<Phone> Direct::phones() const {
    return service_->phones();
}

void Direct::found_changed() const {
    service_->found_changed();
}

std::function<void()> Direct::found_changed_fn() const {
    // Only a weak pointer is captured, so the callable does not keep the registry alive. Locking
    // it holds the registry for the length of one call.
    return [weak = std::weak_ptr<GuardedRegistry>(service_->shared_registry())] {
        if (auto shared = weak.lock()) {
            shared->phones.with([&](PhoneRegistry& registry) { shared->note_change(registry); });
        }
    };
}

// --- creation ----------------------------------------------------------------------

std::optional<Direct> create_service(const std::filesystem::path& folder, std::string name,
                                     BrowseFn browse_fn, std::optional<OpenFn> open, LogFn log,
                                     const std::function<void(const std::string&)>& error_log) {
    auto id = obs_id(folder);
    if (!id) {
        if (error_log) {
            error_log("Direct to OBS is off: the plugin's ID could not be kept: " + id.error());
        }
        return std::nullopt;
    }
    return Direct::create(Identity{std::move(name), std::move(id).value()}, std::move(browse_fn),
                          std::move(open), std::move(log));
}

// CABLE is read once, when this is called: switching it later does not change a service already
// created. The callable returned opens a new connection at each call.
std::optional<OpenFn> cable_open() {
    if (!CABLE.load()) {
        return std::nullopt;
    }
    return OpenFn([](const camera_protocol::Cancelled& cancelled) {
        return camera_protocol::usbmux::open(cancelled);
    });
}

} // namespace obs_camera_plugin::direct
