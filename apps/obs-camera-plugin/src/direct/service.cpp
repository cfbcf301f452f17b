// Direct::choose and Direct::stop, subscriptions, and the process-wide DIRECT
// cell.
#include "direct/direct.hpp"

#include "camera_protocol/usbmux.hpp"
#include "lib.hpp"

#include <algorithm>
#include <mutex>

namespace obs_camera_plugin::direct {

// --- Subscription ------------------------------------------------------------------

Subscription::Subscription(std::shared_ptr<Inner> service, std::shared_ptr<Feed> feed,
                           std::shared_ptr<Subscriber> subscriber)
    : service_(std::move(service)), feed_(std::move(feed)), subscriber_(std::move(subscriber)) {}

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

void Subscription::leave() {
    if (service_ && feed_ && subscriber_) {
        service_->leave(feed_, subscriber_.get());
    }
    service_.reset();
    feed_.reset();
    subscriber_.reset();
}

hub::DirectStatus Subscription::status() const {
    return feed_->status();
}

// --- Direct ------------------------------------------------------------------------

Direct Direct::create(Identity identity, BonjourFn bonjour, std::optional<OpenFn> open, LogFn log) {
    return Direct(std::make_shared<Inner>(std::move(identity.name), std::move(identity.id),
                                          std::move(bonjour), std::move(open), std::move(log)));
}

std::optional<Subscription> Direct::choose(const Settings& settings, bool sound) const {
    if (!settings.role.empty() || settings.camera.empty()) {
        return std::nullopt;
    }
    const std::string& id = settings.camera;
    inner_->look();
    if (!inner_->has_feed(id)) {
        Route route;
        {
            auto [found, held] = inner_->found_and_known();
            route = inner_->known().route(found, id);
        }
        if (route.is_none()) {
            return std::nullopt;
        }
    }
    if (auto listing = settings.cameras()) {
        const auto& cameras = listing->cameras;
        bool live = std::any_of(cameras.begin(), cameras.end(), [&](const hub::Camera& camera) {
            return camera.id == id && camera.live;
        });
        if (live) {
            return std::nullopt;
        }
    }
    auto chosen = inner_->enter(id, sound);
    if (!chosen) {
        return std::nullopt;
    }
    return Subscription(inner_, std::move(chosen->feed), std::move(chosen->subscriber));
}

void Direct::stop() const {
    inner_->stop();
}

// --- creation ----------------------------------------------------------------------

std::optional<Direct> create_service(const std::filesystem::path& folder, std::string name,
                                     BonjourFn bonjour, std::optional<OpenFn> open, LogFn log,
                                     const std::function<void(const std::string&)>& error_log) {
    auto id = obs_id(folder);
    if (!id) {
        if (error_log) {
            error_log("Direct to OBS is off: the plugin's ID could not be kept: " + id.error());
        }
        return std::nullopt;
    }
    return Direct::create(Identity{std::move(name), std::move(id).value()}, std::move(bonjour),
                          std::move(open), std::move(log));
}

std::optional<OpenFn> cable_open() {
    if (!CABLE.load()) {
        return std::nullopt;
    }
    return OpenFn(camera_protocol::usbmux::open);
}

namespace {

struct DirectCell {
    std::mutex lock;
    bool initialised = false;
    std::optional<Direct> service;
    DirectFactory factory;
};

DirectCell& cell() {
    static DirectCell instance;
    return instance;
}

std::optional<Direct> create_default() {
    // The browse is not part of this build yet: no phones are found
    // on the network.
    BonjourFn bonjour = [] { return std::vector<Found>{}; };
    LogFn info = [](const std::string& text) { obs_camera_plugin::log(log_info, text); };
    return create_service(config_dir(), computer_name(), std::move(bonjour), cable_open(),
                          std::move(info),
                          [](const std::string& text) { obs_camera_plugin::log(log_error, text); });
}

} // namespace

std::optional<Direct> direct_service() {
    DirectCell& the = cell();
    std::lock_guard guard(the.lock);
    if (!the.initialised) {
        the.initialised = true;
        the.service = the.factory ? the.factory() : create_default();
    }
    return the.service;
}

void stop_direct() {
    std::optional<Direct> service;
    {
        DirectCell& the = cell();
        std::lock_guard guard(the.lock);
        if (!the.initialised) {
            return;
        }
        service = the.service;
    }
    if (service) {
        service->stop();
    }
}

bool direct_initialised() {
    DirectCell& the = cell();
    std::lock_guard guard(the.lock);
    return the.initialised;
}

void set_direct_factory(DirectFactory factory) {
    DirectCell& the = cell();
    std::lock_guard guard(the.lock);
    the.factory = std::move(factory);
}

void install_direct_for_tests(std::optional<Direct> service) {
    std::optional<Direct> previous;
    {
        DirectCell& the = cell();
        std::lock_guard guard(the.lock);
        the.initialised = true;
        previous = std::exchange(the.service, std::move(service));
    }
    // `previous` is released here, outside the lock.
}

} // namespace obs_camera_plugin::direct
