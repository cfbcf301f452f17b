// The service's own work: the phone list, looking for phones, entering and
// leaving feeds, the cable follower and stopping.
#include "direct/service.hpp"

#include "base/lower_case.hpp"
#include "camera_protocol/threads.hpp"
#include "camera_protocol/usbmux_follow.hpp"
#include "direct/cable.hpp"

#include <algorithm>

namespace obs_camera_plugin::direct {
namespace {

// Counted from the first look() of the service, not from each call.
constexpr auto LOOK_LIMIT = std::chrono::milliseconds(500);

} // namespace

// The browse callable is kept in a shared pointer so that browse() can hold a share of it while
// calling it; an empty callable becomes a null pointer.
Service::Service(std::string name, std::string id, BrowseFn browse_fn, std::optional<OpenFn> open,
                 LogFn log)
    : name_(std::move(name)), id_(std::move(id)), log_(std::move(log)), open_(std::move(open)),
      registry_(std::make_shared<GuardedRegistry>()),
      browse_fn_(browse_fn ? std::make_shared<BrowseFn>(std::move(browse_fn)) : nullptr) {}

Service::~Service() {
    // Attempt threads hold no share of the service, so the last share may be
    // dropped while they run: they are ended and joined here.
    stop();
}

void Service::log(const std::string& text) const {
    if (log_) {
        log_(text);
    }
}

std::vector<BrowsedPhone> Service::browse() {
    std::shared_ptr<BrowseFn> browse_fn;
    {
        std::lock_guard guard(lock_);
        // Only the pointer is copied under the lock. The share keeps the callable alive while it
        // runs unlocked, even if stop() drops the service's own share meanwhile.
        browse_fn = browse_fn_;
    }
    if (browse_fn && *browse_fn) {
        return (*browse_fn)();
    }
    return {};
}

void Service::found_changed() {
    registry_->phones.with([&](PhoneRegistry& registry) { registry_->note_change(registry); });
}

std::vector<Phone> Service::phones() {
    std::vector<Phone> list;
    with_browse_and_registry(
        [&](const std::vector<BrowsedPhone>& found, const PhoneRegistry& known) {
            // Cable phones go in first, so one that is also found on the network keeps its cable
            // entry. One that gave no id is left out.
            for (const auto& [device, identity] : known.cable) {
                if (!identity.id.empty()) {
                    list.push_back(Phone{identity.id, identity.name});
                }
            }
            for (const BrowsedPhone& each : found) {
                if (known.is_elsewhere(each.address, each.id)) {
                    continue;
                }
                bool listed = std::any_of(list.begin(), list.end(),
                                          [&](const Phone& phone) { return phone.id == each.id; });
                if (!listed) {
                    list.push_back(Phone{each.id, each.name});
                }
            }
        });
    if (list.size() > 1) {
        std::vector<std::pair<std::string, Phone>> keyed;
        keyed.reserve(list.size());
        for (Phone& phone : list) {
            // The key is computed before the phone is moved, because the move happens only inside
            // emplace_back.
            keyed.emplace_back(lower_case(phone.name), std::move(phone));
        }
        // Sorted by lower-cased name, then by id, so equal names keep a steady order: "anna" with
        // id b and "Anna" with id a share the key "anna", and id a comes first.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) {
                return a.first < b.first;
            }
            return a.second.id < b.second.id;
        });
        list.clear();
        for (auto& [key, phone] : keyed) {
            list.push_back(std::move(phone));
        }
    }
    return list;
}

// The first call starts the cable follower and the clock, and later calls share its deadline. If
// the first was at 0 ms, one at 200 ms waits for changes at most 300 ms more, and one at 600 ms
// lists the phones once without waiting.
void Service::look() {
    std::chrono::steady_clock::time_point since;
    std::optional<std::string> not_followed;
    {
        std::lock_guard guard(lock_);
        if (stopped_) {
            return;
        }
        if (!looking_since_) {
            not_followed = start_cable();
            looking_since_ = std::chrono::steady_clock::now();
        }
        since = *looking_since_;
    }
    if (not_followed) {
        log(*not_followed);
    }
    const auto deadline = since + LOOK_LIMIT;
    while (true) {
        // The count is taken before listing. A phone that appears between the listing and the wait
        // has then already changed it, and the wait ends at once; taken afterwards, that change
        // would be missed.
        const std::uint64_t seen =
            registry_->phones.with([](const PhoneRegistry& registry) { return registry.changes; });
        // Listed outside the registry lock, since the browse may take its time.
        if (!phones().empty()) {
            return;
        }
        auto registry = registry_->phones.lock();
        const bool changed =
            registry.wait_until(registry_->changed, deadline, [&](const PhoneRegistry& now) {
                return now.changes != seen || now.closed;
            });
        // Gives up at the deadline or when the service stops; after any other change the phones
        // are listed again.
        if (!changed || registry->closed) {
            return;
        }
    }
}

// Called by look() with the service lock held. Returns the text to log when the thread could not
// start; nothing means either that it runs or that there is no way to open a cable connection.
std::optional<std::string> Service::start_cable() {
    if (!open_ || !*open_) {
        return std::nullopt;
    }
    auto cable = std::make_shared<Cable>(registry_, log_);
    // The thread gets its own share of the cable object, which therefore lasts until the thread
    // has ended.
    auto started = camera_protocol::start_thread("brannovale-cable", [cable, open = *open_] {
        camera_protocol::usbmux::follow_through(*cable, open);
    });
    if (!started) {
        return "USB: phones on a cable are not followed: " + started.error();
    }
    cable_ = std::move(cable);
    cable_thread_ = std::move(started).value();
    return std::nullopt;
}

void Service::stop_cable(std::shared_ptr<Cable> cable, std::thread thread) {
    // The follower is told to stop before the join, which would otherwise wait for a thread that
    // nobody has asked to end.
    if (cable) {
        cable->stop();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

bool Service::has_feed(const std::string& id) {
    std::lock_guard guard(lock_);
    return feeds_.contains(id);
}

std::optional<Service::Chosen> Service::enter(const std::string& id, bool sound) {
    // Finished attempt threads are joined before the service lock is taken.
    attempts_.reap();
    std::lock_guard guard(lock_);
    if (stopped_) {
        return std::nullopt;
    }
    auto subscriber = Subscriber::create(sound);
    if (!subscriber) {
        log(id + ": not read directly: " + subscriber.error());
        return std::nullopt;
    }
    auto existing = feeds_.find(id);
    // An ended feed takes no new subscribers; a fresh one replaces it in the map below.
    if (existing != feeds_.end() && !existing->second->ended()) {
        existing->second->join(*subscriber);
        return Chosen{existing->second, *subscriber};
    }
    auto feed = std::make_shared<Feed>(id);
    // Joined before the thread starts, so the attempt finds its subscriber already in place.
    feed->join(*subscriber);
    // `stop` joins the thread before the service can go, so it may use `this`.
    auto started = attempts_.start("brannovale-direct", [this, feed] { run(feed); });
    if (!started) {
        log(id + ": not dialed: " + started.error());
        return std::nullopt;
    }
    // Entered only once its thread runs, so a failed start leaves the map as it was.
    feeds_[id] = feed;
    return Chosen{feed, *subscriber};
}

void Service::leave(const std::shared_ptr<Feed>& feed, const Subscriber* subscriber) {
    std::lock_guard guard(lock_);
    if (feed->leave(subscriber)) {
        auto entry = feeds_.find(feed->id());
        // The id may by now belong to a newer feed that replaced this one; comparing the pointers
        // keeps that one in the map.
        if (entry != feeds_.end() && entry->second == feed) {
            feeds_.erase(entry);
        }
    }
}

void Service::stop() {
    std::shared_ptr<BrowseFn> browse_fn;
    std::shared_ptr<Cable> cable;
    std::thread cable_thread;
    {
        std::lock_guard guard(lock_);
        // enter() and look() check this under the same lock, so no new feed or cable follower can
        // start after this block.
        stopped_ = true;
        for (auto& [id, feed] : feeds_) {
            feed->close();
        }
        feeds_.clear();
        // The handles are moved out to be released without the lock. Joining under it could
        // deadlock, since an attempt thread takes the same lock in served(). A second stop() finds
        // them empty.
        browse_fn = std::move(browse_fn_);
        browse_fn_.reset();
        cable = std::move(cable_);
        cable_thread = std::move(cable_thread_);
    }
    // Done after the service lock is released, as the two locks are not held together. Setting
    // `closed` wakes a look() that is still waiting and makes it return.
    registry_->phones.with([&](PhoneRegistry& registry) {
        registry.closed = true;
        registry_->note_change(registry);
    });
    // The feeds were closed above, which is what lets the play loops end, so the join comes after
    // that.
    attempts_.join_all();
    stop_cable(std::move(cable), std::move(cable_thread));
    // Releasing the browse_fn callable stops the browse when it was the last holder.
    browse_fn.reset();
}

bool Service::stopped() {
    std::lock_guard guard(lock_);
    return stopped_;
}

void Service::served(const std::string& id, const std::string& phone_name, bool over_cable) {
    {
        std::lock_guard guard(lock_);
        // The lock covers only this removal; the log callback below runs after it is released.
        last_logged_.erase(id);
    }
    log(id + ": direct from " + phone_name + " over " + (over_cable ? "USB" : "Wi-Fi"));
}

} // namespace obs_camera_plugin::direct
