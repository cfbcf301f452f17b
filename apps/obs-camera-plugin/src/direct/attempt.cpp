// One connection attempt for one feed: routing, dialling, the upgrade
// request, admission, play and the hand-over to a cable, and its outcome.
#include "direct/service.hpp"

#include "camera_protocol/usbmux.hpp"
#include "direct/refusal.hpp"

#include <cstring>

namespace obs_camera_plugin::direct {
namespace {

using camera_protocol::Socket;

constexpr auto CONNECT_LIMIT = std::chrono::seconds(2);
constexpr auto REQUEST_LIMIT = std::chrono::seconds(2);

camera_protocol::SocketAddress socket_address(const sockaddr_in& address) {
    camera_protocol::SocketAddress result;
    std::memcpy(&result.storage, &address, sizeof address);
    result.length = sizeof address;
    return result;
}

} // namespace

// Runs one attempt from route to clean-up. Every path reaches end_attempt; an outcome left empty
// means a quiet end, with nothing logged.
void Service::run(std::shared_ptr<Feed> feed) {
    const std::string& id = feed->id();
    bool on_network = false;
    std::optional<std::string> phone_name;
    std::optional<std::string> outcome;

    const Route route =
        with_browse_and_registry([&](const std::vector<BrowsedPhone>& found, PhoneRegistry& known) {
            Route chosen = known.route(found, id);
            if (chosen.is_wifi()) {
                // Listed under the same lock that chose the route, so a phone plugged in while the
                // connect is still under way can already leave its cable connection with this
                // feed. end_attempt takes the feed off the list again.
                known.on_network[id] = feed;
            }
            return chosen;
        });
    on_network = route.is_wifi();

    if (feed->closed()) {
        // Nobody wants the camera any more (or the service stops): a quiet end.
    } else if (route.is_none()) {
        outcome = "not found on the network or a cable";
    } else if (route.is_wifi()) {
        auto connected = Socket::connect_tcp(socket_address(route.address), CONNECT_LIMIT,
                                             [&feed] { return feed->closed(); });
        if (!connected) {
            // A connect given up because the feed was closed is a quiet end.
            if (!feed->closed()) {
                outcome = "not answering at " + route.printable + ": " + connected.error().message;
            }
        } else {
            [[maybe_unused]] auto nodelay = connected->set_nodelay(true);
            // When the breaker does not take the connection, the attempt ends without an outcome,
            // as for a closed feed.
            if (feed->breaker().hold(*connected)) {
                outcome =
                    attempt(feed, route, std::move(connected).value(), on_network, phone_name);
            }
        }
    } else {
        auto dialled = dial_cable(*feed, route.device);
        // Tested before the dial's result, because closing the feed can itself make the dial fail
        // and that failure is not to be reported.
        if (feed->closed()) {
            // Given up because nobody wants the camera any more.
        } else if (!dialled) {
            outcome = "not answering on the cable: " + dialled.error().message;
        } else {
            outcome = attempt(feed, route, std::move(dialled).value(), on_network, phone_name);
        }
    }

    // attempt lets go by itself once the request is read; this covers the paths that never got
    // there, such as a cable dial that failed after the hold.
    feed->breaker().let_go();
    end_attempt(feed, on_network, phone_name, outcome);
}

// Opens a connection through open_ and has it taken through to the camera on the given device. The
// breaker holds it before that exchange starts, so closing the feed can interrupt the wait.
camera_protocol::IoResult<Socket> Service::dial_cable(Feed& feed, std::uint64_t device) {
    if (!open_ || !*open_) {
        return camera_protocol::unexpected(
            camera_protocol::io_error(camera_protocol::IoKind::os, "the cable is off"));
    }
    auto opened = (*open_)([&feed] { return feed.closed(); });
    if (!opened) {
        return opened;
    }
    // Held until the phone's request has been read (see attempt).
    if (!feed.breaker().hold(*opened)) {
        return camera_protocol::unexpected(
            camera_protocol::io_error(camera_protocol::IoKind::os, "given up"));
    }
    return camera_protocol::usbmux::reach_camera(std::move(opened).value(), device);
}

// Returns the text to report, or none for a quiet end. on_network and phone_name are passed back
// through the references because end_attempt needs their latest values: a name is set only after
// admission, so earlier failures are logged without one.
std::optional<std::string> Service::attempt(const std::shared_ptr<Feed>& feed, const Route& route,
                                            Socket stream, bool& on_network,
                                            std::optional<std::string>& phone_name) {
    auto request = camera_protocol::ws::read_request(stream, REQUEST_LIMIT);
    // From here the play loop watches the feed's closing itself, and ends
    // the connection with a close message.
    feed->breaker().let_go();
    if (!request) {
        // Closing the feed breaks the read: nobody wants the camera any more.
        if (feed->closed()) {
            return std::nullopt;
        }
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
            DirectStatus::Admitted{std::make_shared<const std::string>(admission.text)});
    }
    bool over_cable = route.is_usb();
    // Each turn plays one connection. An attempt begun on Wi-Fi runs its first turn with
    // over_cable false; if play ends with a cable connection, the second turn plays that one with
    // over_cable true. An end without one finishes the attempt.
    while (true) {
        PlayEnd end = play(*feed, stream, over_cable);
        if (!end.cable) {
            return end.outcome;
        }
        // The phone continues over the cable: play has admitted the handed
        // connection; the Wi-Fi connection closes here.
        if (on_network) {
            // Leaving now keeps further cable connections from being handed to a feed that already
            // plays over the cable. Clearing the flag tells end_attempt that the listing is gone.
            leave_network(feed);
            on_network = false;
        }
        if (end.cable->request.camera) {
            phone_name = end.cable->request.camera->name;
        }
        stream = std::move(end.cable->connection);
        over_cable = true;
    }
}

void Service::leave_network(const std::shared_ptr<Feed>& feed) {
    registry_->phones.with([&](PhoneRegistry& registry) {
        auto entry = registry.on_network.find(feed->id());
        // A later attempt for the same camera may have put its own feed under this id; that entry
        // has to stay.
        if (entry != registry.on_network.end() && entry->second == feed) {
            registry.on_network.erase(entry);
        }
    });
    // Emptied after the entry is erased: connections are put in the slot under the registry lock
    // and only for listed feeds, so none can arrive behind this one and be left without an answer.
    if (auto handed = feed->take_handover()) {
        turn_away(handed->connection);
    }
}

void Service::end_attempt(const std::shared_ptr<Feed>& feed, bool on_network,
                          const std::optional<std::string>& phone_name,
                          const std::optional<std::string>& outcome) {
    const std::string& id = feed->id();
    if (on_network) {
        leave_network(feed);
    } else if (auto handed = feed->take_handover()) {
        turn_away(handed->connection);
    }
    feed->end();
    std::optional<std::string> line;
    {
        std::lock_guard guard(lock_);
        auto entry = feeds_.find(id);
        // Compared by pointer as well as by id, so that a newer feed for the same camera is not
        // removed.
        if (entry != feeds_.end() && entry->second == feed) {
            feeds_.erase(entry);
        }
        if (outcome) {
            // With id "a1" and phone "Desk" the line reads "a1: Desk: the connection was lost";
            // before admission it is, for example, "a1: not found on the network or a cable".
            std::string text =
                phone_name ? id + ": " + *phone_name + ": " + *outcome : id + ": " + *outcome;
            auto logged = last_logged_.find(id);
            // An attempt that fails just as the last logged one did adds no line, so a phone that
            // stays away is reported once. A quiet end leaves the remembered text alone, so the
            // same failure after it is still not repeated.
            if (logged == last_logged_.end() || logged->second != text) {
                last_logged_[id] = text;
                line = std::move(text);
            }
        }
    }
    // Logged after lock_ is released, so the log function does not run under it.
    if (line) {
        log(*line);
    }
}

} // namespace obs_camera_plugin::direct
