// The direct service's record: routing, the phone list, the connection
// attempts and their outcome lines.
#include "direct/inner.hpp"

#include "camera_protocol/threads.hpp"
#include "camera_protocol/usbmux.hpp"
#include "camera_protocol/usbmux_follow.hpp"
#include "direct/cable.hpp"
#include "hub/lower_case.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <thread>

namespace obs_camera_plugin::direct {
namespace {

using camera_protocol::Socket;
using namespace std::chrono_literals;

constexpr auto CONNECT_LIMIT = std::chrono::seconds(2);
constexpr auto REQUEST_LIMIT = std::chrono::seconds(2);
// Counted from the first look, not from each one; see look.
constexpr auto LOOK_LIMIT = std::chrono::milliseconds(500);

// Copies the IPv4 address into the general storage; the length tells the socket calls how much of
// it is in use.
camera_protocol::SocketAddress socket_address(const sockaddr_in& address) {
    camera_protocol::SocketAddress result;
    std::memcpy(&result.storage, &address, sizeof address);
    result.length = sizeof address;
    return result;
}

} // namespace

std::string printable(const sockaddr_in& address) {
    // The shifts need host order, where the top byte is the first number of the dotted form.
    const std::uint32_t ip = ntohl(address.sin_addr.s_addr);
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff) + ":" +
           std::to_string(ntohs(address.sin_port));
}

Route Route::wifi(const sockaddr_in& address) {
    Route route;
    route.kind = Kind::wifi;
    route.address = address;
    // The family is set here whatever the browse filled in, since this address is later copied as
    // it is and used to connect.
    route.address.sin_family = AF_INET;
    route.printable = direct::printable(address);
    return route;
}

// --- Known -----------------------------------------------------------------------

bool Known::is_elsewhere(const sockaddr_in& address, const std::string& id) const {
    // Address and id must both match, so another phone at the same address and port is not hidden
    // along with this one.
    const AddressKey key = AddressKey::of(address);
    return std::any_of(elsewhere.begin(), elsewhere.end(),
                       [&](const auto& pair) { return pair.first == key && pair.second == id; });
}

// Forgets each entry whose exact address and id the browse no longer lists. A phone that goes away
// and comes back is thus tried afresh, and the list cannot outgrow what is on the network.
void Known::prune(const std::vector<Found>& found) {
    std::erase_if(elsewhere, [&](const auto& pair) {
        return std::none_of(found.begin(), found.end(), [&](const Found& each) {
            return AddressKey::of(each.address) == pair.first && each.id == pair.second;
        });
    });
}

// The cable wins over Wi-Fi when a phone is on both. Among network results the first match not
// marked as elsewhere is taken. The caller holds the known lock, as run does through
// found_and_known.
Route Known::route(const std::vector<Found>& found, const std::string& id) const {
    for (const auto& [device, identity] : cable) {
        if (identity.id == id) {
            return Route::usb(device);
        }
    }
    for (const Found& each : found) {
        if (each.id == id && !is_elsewhere(each.address, id)) {
            return Route::wifi(each.address);
        }
    }
    return Route::none();
}

// --- Inner -----------------------------------------------------------------------

Inner::Inner(std::string name, std::string id, BonjourFn bonjour, std::optional<OpenFn> open,
             LogFn log)
    : name_(std::move(name)), id_(std::move(id)), log_(std::move(log)), open_(std::move(open)),
      known_(std::make_shared<KnownCell>()),
      bonjour_(bonjour ? std::make_shared<BonjourFn>(std::move(bonjour)) : nullptr) {}

Inner::~Inner() {
    // Attempt threads hold no share of the service, so the last share may be
    // dropped while they run: they are ended and joined here.
    stop();
}

void Inner::log(const std::string& text) const {
    if (log_) {
        log_(text);
    }
}

// Runs the browse, prunes the elsewhere list against its result and returns both the result and
// the held known lock. The caller can then read the known record in step with that result, and
// lets go of the lock by dropping the pair. It must not hold the known lock when calling.
std::pair<std::vector<Found>, std::unique_lock<std::mutex>> Inner::found_and_known() {
    std::shared_ptr<BonjourFn> bonjour;
    {
        // Only the pointer is copied under the service lock. The browse may be slow, and stop or
        // enter should not have to wait for it.
        std::lock_guard guard(lock_);
        bonjour = bonjour_;
    }
    std::vector<Found> found;
    if (bonjour && *bonjour) {
        found = (*bonjour)();
    }
    std::unique_lock known(known_->lock);
    known_->known.prune(found);
    return {std::move(found), std::move(known)};
}

// Lists cable phones first, then network phones whose id is not there yet, so a phone on both
// appears once under the name it gave over the cable. The result is sorted by lower-cased name,
// then by id, which keeps the order steady between calls: "anna" comes before "Bob", and two
// phones named "Phone" are ordered by id.
std::vector<hub::Phone> Inner::phones() {
    std::vector<hub::Phone> list;
    {
        auto [found, held] = found_and_known();
        const Known& known = known_->known;
        for (const auto& [device, identity] : known.cable) {
            // A cable device with an empty id cannot be chosen by id, so it is left out.
            if (!identity.id.empty()) {
                list.push_back(hub::Phone{identity.id, identity.name});
            }
        }
        for (const Found& each : found) {
            if (known.is_elsewhere(each.address, each.id)) {
                continue;
            }
            bool listed = std::any_of(list.begin(), list.end(),
                                      [&](const hub::Phone& phone) { return phone.id == each.id; });
            if (!listed) {
                list.push_back(hub::Phone{each.id, each.name});
            }
        }
    }
    // The known lock is already released here. Each lower-cased name is made once, up front, not
    // again for every comparison.
    if (list.size() > 1) {
        std::vector<std::pair<std::string, hub::Phone>> keyed;
        keyed.reserve(list.size());
        for (hub::Phone& phone : list) {
            keyed.emplace_back(hub::lower_case(phone.name), std::move(phone));
        }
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

// Gives the first search a short time to find something, so that an early list is not empty just
// because the search has only begun. The first call starts following the cable and sets the start
// time; later calls share that deadline. Once it has passed, a call lists the phones and returns
// without waiting unless a change came in meanwhile.
void Inner::look() {
    std::chrono::steady_clock::time_point since;
    std::optional<std::string> not_followed;
    {
        std::lock_guard guard(lock_);
        if (stopped_) {
            return;
        }
        if (!looking_since_) {
            // Tried once only: the start time is set even if this fails, so later looks neither
            // try again nor repeat the log line.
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
        std::uint64_t seen = 0;
        {
            std::lock_guard guard(known_->lock);
            // The count is read before the phones are listed. A change that arrives during the
            // listing then makes the counts differ, and the wait below returns at once instead of
            // missing it.
            seen = known_->changes;
        }
        // Listed outside the known lock, since the browse may take its time.
        if (!phones().empty()) {
            return;
        }
        std::unique_lock held(known_->lock);
        const bool changed = known_->changed.wait_until(
            held, deadline, [&] { return known_->changes != seen || known_->closed; });
        // False means that the deadline passed with no change. When there was one, the loop lists
        // again, as the change need not have added a phone.
        if (!changed || known_->closed) {
            return;
        }
    }
}

// Called with the service lock held. Returns a line to log on failure, so that look can log it
// after releasing the lock; no open function means no cable support, which is not an error. The
// members are set only once the thread runs, so following_cable tells the truth after a failure.
std::optional<std::string> Inner::start_cable() {
    if (!open_ || !*open_) {
        return std::nullopt;
    }
    auto cable = std::make_shared<Cable>(known_, log_);
    // The thread has its own share of the cable record and its own copy of the open function, so
    // neither can go away under it.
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

// The order matters: the follower has to be told to stop before the join, which would otherwise
// wait for a thread with no reason to finish.
void Inner::stop_cable(std::shared_ptr<Cable> cable, std::thread thread) {
    if (cable) {
        cable->stop();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

bool Inner::following_cable() {
    std::lock_guard guard(lock_);
    return cable_thread_.joinable();
}

bool Inner::has_feed(const std::string& id) {
    std::lock_guard guard(lock_);
    return feeds_.contains(id);
}

// Puts a new subscriber on the camera's running feed, or makes a feed and starts an attempt for
// it. Nothing is returned when the service has stopped or when the subscriber or the thread cannot
// be made.
std::optional<Inner::Chosen> Inner::enter(const std::string& id, bool sound) {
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
    // A feed may have ended and not yet be removed from the map; it is replaced by a new one.
    // Should it end just after this check, join ends the subscriber quietly.
    if (existing != feeds_.end() && !existing->second->ended()) {
        existing->second->join(*subscriber);
        return Chosen{existing->second, *subscriber};
    }
    auto feed = std::make_shared<Feed>(id);
    // Joined before the thread starts, so the attempt never sees its feed without a subscriber
    // because of a late join.
    feed->join(*subscriber);
    // `stop` joins the thread before the service can go, so it may use `this`.
    auto started = attempts_.start("brannovale-direct", [this, feed] { run(feed); });
    if (!started) {
        log(id + ": not dialed: " + started.error());
        return std::nullopt;
    }
    // The new thread may already run, but it needs the service lock to remove its feed, so the
    // entry is in place before end_attempt looks for it.
    feeds_[id] = feed;
    return Chosen{feed, *subscriber};
}

void Inner::leave(const std::shared_ptr<Feed>& feed, const Subscriber* subscriber) {
    std::lock_guard guard(lock_);
    if (feed->leave(subscriber)) {
        auto entry = feeds_.find(feed->id());
        // The map may by now hold a newer feed for the same camera, which must stay.
        if (entry != feeds_.end() && entry->second == feed) {
            feeds_.erase(entry);
        }
    }
}

// Marks the service stopped, closes the feeds, wakes callers waiting in look, and then joins the
// threads. Members are moved out under the lock, so the further call from the destructor finds no
// feed, browse or cable left to release.
void Inner::stop() {
    std::shared_ptr<BonjourFn> bonjour;
    std::shared_ptr<Cable> cable;
    std::thread cable_thread;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        for (auto& [id, feed] : feeds_) {
            feed->close();
        }
        feeds_.clear();
        bonjour = std::move(bonjour_);
        bonjour_.reset();
        cable = std::move(cable_);
        cable_thread = std::move(cable_thread_);
    }
    {
        // Setting the mark under the known lock keeps a look from missing it between its check and
        // its wait.
        std::lock_guard guard(known_->lock);
        known_->closed = true;
        known_->note_change();
    }
    // Joined with no lock held, because a finishing attempt takes both the service lock and the
    // known lock in end_attempt.
    attempts_.join_all();
    stop_cable(std::move(cable), std::move(cable_thread));
    // Releasing the bonjour callable stops the browse when it was the last holder.
    bonjour.reset();
}

bool Inner::stopped() {
    std::lock_guard guard(lock_);
    return stopped_;
}

std::size_t Inner::thread_count() {
    return attempts_.size();
}

std::shared_ptr<Feed> Inner::feed(const std::string& id) {
    std::lock_guard guard(lock_);
    auto entry = feeds_.find(id);
    return entry == feeds_.end() ? nullptr : entry->second;
}

std::optional<std::string> Inner::last_logged(const std::string& id) {
    std::lock_guard guard(lock_);
    auto entry = last_logged_.find(id);
    if (entry == last_logged_.end()) {
        return std::nullopt;
    }
    return entry->second;
}

void Inner::served(const std::string& id, const std::string& phone_name, bool over_cable) {
    {
        std::lock_guard guard(lock_);
        // Forgets the last failure, so the same failure after a working connection is logged again
        // and not taken for a repeat.
        last_logged_.erase(id);
    }
    log(id + ": direct from " + phone_name + " over " + (over_cable ? "USB" : "Wi-Fi"));
}

// --- one attempt -----------------------------------------------------------------

void Inner::run(std::shared_ptr<Feed> feed) {
    const std::string& id = feed->id();
    bool on_network = false;
    std::optional<std::string> phone_name;
    std::optional<std::string> outcome;

    Route route;
    {
        auto [found, held] = found_and_known();
        // Route choice and registration share one hold of the known lock, so nobody else holding
        // it can see the record between the two steps.
        route = known_->known.route(found, id);
        if (route.is_wifi()) {
            known_->known.on_network[id] = feed;
            on_network = true;
        }
    }

    if (feed->closed()) {
        // Nobody wants the camera any more (or the service stops): a quiet end.
    } else if (route.is_none()) {
        outcome = "not found on the network or a cable";
    } else if (route.is_wifi()) {
        auto connected = Socket::connect_tcp(socket_address(route.address), CONNECT_LIMIT);
        if (!connected) {
            outcome = "not answering at " + route.printable + ": " + connected.error().message;
        } else {
            // A failure here is let pass, since the connection works without the option and only
            // delay is at stake.
            [[maybe_unused]] auto nodelay = connected->set_nodelay(true);
            outcome = attempt(feed, route, std::move(connected).value(), on_network, phone_name);
        }
    } else {
        auto dialled = dial_cable(route.device);
        if (!dialled) {
            outcome = "not answering on the cable: " + dialled.error().message;
        } else {
            outcome = attempt(feed, route, std::move(dialled).value(), on_network, phone_name);
        }
    }

    end_attempt(feed, on_network, phone_name, outcome);
}

// Opens a fresh connection with the open function and has it joined to the camera on the given
// device. An opening error is returned unchanged, and run puts it into the outcome line.
camera_protocol::IoResult<Socket> Inner::dial_cable(std::uint64_t device) {
    if (!open_ || !*open_) {
        return camera_protocol::unexpected(
            camera_protocol::io_error(camera_protocol::IoKind::os, "the cable is off"));
    }
    auto opened = (*open_)();
    if (!opened) {
        return opened;
    }
    return camera_protocol::usbmux::reach_camera(std::move(opened).value(), device);
}

// Reads the phone's request, has it admitted and plays until the end. Returns the outcome to log,
// or nothing for a quiet end. The two reference parameters report back to run: whether the feed is
// still registered on the network, and the phone's name once it is known, including when the
// attempt later fails.
std::optional<std::string> Inner::attempt(const std::shared_ptr<Feed>& feed, const Route& route,
                                          Socket stream, bool& on_network,
                                          std::optional<std::string>& phone_name) {
    auto request = camera_protocol::ws::read_request(stream, REQUEST_LIMIT);
    if (!request) {
        return "no request from the phone: " + request.error().message;
    }
    Admission admission = admit(*feed, route, stream, *request);
    if (admission.kind == Admission::Kind::refused) {
        return admission.text;
    }
    if (admission.kind == Admission::Kind::not_admitted) {
        return std::nullopt;
    }
    phone_name = admission.text;
    if (route.is_wifi()) {
        feed->set_status(
            hub::DirectStatus::Admitted{std::make_shared<const std::string>(admission.text)});
    }
    bool over_cable = route.is_usb();
    // Each round plays one connection. Only a hand-over to the cable starts another; any other end
    // returns.
    while (true) {
        PlayEnd end = play(*feed, stream, over_cable);
        if (!end.cable) {
            return end.outcome;
        }
        // The phone continues over the cable: play has admitted the handed
        // connection; the Wi-Fi connection closes here.
        if (on_network) {
            leave_network(feed);
            on_network = false;
        }
        if (end.cable->request.camera) {
            phone_name = end.cable->request.camera->name;
        }
        // The assignment replaces the Wi-Fi stream. The feed and its subscribers stay the same, so
        // the camera sources keep their subscriptions.
        stream = std::move(end.cable->connection);
        over_cable = true;
    }
}

// Takes the feed out of the network record, then empties the hand-over slot. In this order, a
// connection put there by someone who found the feed before its removal is still refused and not
// left waiting.
void Inner::leave_network(const std::shared_ptr<Feed>& feed) {
    {
        std::lock_guard guard(known_->lock);
        auto entry = known_->known.on_network.find(feed->id());
        // A later attempt for the same camera may have replaced the entry; only this feed's own is
        // removed.
        if (entry != known_->known.on_network.end() && entry->second == feed) {
            known_->known.on_network.erase(entry);
        }
    }
    if (auto handed = feed->take_handed()) {
        refuse_handed(*handed);
    }
}

void Inner::end_attempt(const std::shared_ptr<Feed>& feed, bool on_network,
                        const std::optional<std::string>& phone_name,
                        const std::optional<std::string>& outcome) {
    const std::string& id = feed->id();
    if (on_network) {
        leave_network(feed);
    } else if (auto handed = feed->take_handed()) {
        // The feed was never on the network or has already left it, but a connection may still lie
        // in the slot.
        refuse_handed(*handed);
    }
    // Ended before it leaves the map: an enter in between sees the end mark and starts a new feed.
    // That is also why the entry below is compared before it is erased.
    feed->end();
    std::optional<std::string> line;
    {
        std::lock_guard guard(lock_);
        auto entry = feeds_.find(id);
        if (entry != feeds_.end() && entry->second == feed) {
            feeds_.erase(entry);
        }
        if (outcome) {
            // With id "ab", phone "Anna" and outcome "gone" the text is "ab: Anna: gone"; without
            // a name it is "ab: gone".
            std::string text =
                phone_name ? id + ": " + *phone_name + ": " + *outcome : id + ": " + *outcome;
            auto logged = last_logged_.find(id);
            // Repeated attempts that fail in the same way give one line, until the text changes or
            // served clears it.
            if (logged == last_logged_.end() || logged->second != text) {
                last_logged_[id] = text;
                line = std::move(text);
            }
        }
    }
    // Logged after the service lock is released, so a slow log function does not hold up the
    // service.
    if (line) {
        log(*line);
    }
}

} // namespace obs_camera_plugin::direct
