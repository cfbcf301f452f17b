// The cable follower's loop: Listen, "Attached" and "Detached" events, and the dial
// threads of the attached phones.
#include "camera_protocol/usbmux_follow.hpp"

#include "camera_protocol/peer_text.hpp"
#include "camera_protocol/usbmux.hpp"

#include <chrono>
#include <optional>

namespace camera_protocol::usbmux {
namespace {

using namespace std::chrono_literals;

constexpr auto RETRY_PAUSE = 2s;
constexpr auto DIAL_PAUSE = 1000ms;
constexpr auto LISTEN_ANSWER_LIMIT = 5s;
constexpr std::size_t MAX_SERIAL_CHARACTERS = 64;

// Ends both directions of the Listen connection when the watch is over, so
// that the multiplexer sees it close although the follower's user may still
// hold a second descriptor of it.
class ShutDownOnExit {
  public:
    explicit ShutDownOnExit(const Socket& socket) : socket_(socket) {}
    ShutDownOnExit(const ShutDownOnExit&) = delete;
    ShutDownOnExit& operator=(const ShutDownOnExit&) = delete;
    ~ShutDownOnExit() { socket_.shutdown_both(); }

  private:
    const Socket& socket_;
};

std::string serial_of(const Value& properties) {
    const Value* serial = properties.get("SerialNumber");
    // It reaches the log: one short line, whatever the multiplexer sent.
    return serial != nullptr && serial->string() != nullptr
               ? one_line_peer_text(*serial->string(), MAX_SERIAL_CHARACTERS)
               : std::string();
}

bool on_usb(const Value& event) {
    const Value* properties = event.get("Properties");
    if (properties == nullptr) {
        return false;
    }
    const Value* type = properties->get("ConnectionType");
    return type != nullptr && type->string() != nullptr && *type->string() == "USB";
}

// A phone plugged in: its dial thread starts, unless too many phones are
// dialled. A phone reported again under a device id already attached (its
// serial or properties may have changed) replaces the earlier one, whose dial
// thread is ended. The error when a thread cannot start.
std::optional<IoError> attach(Follower& follower, const Open& open, ThreadSet& threads,
                              Phones& phones, bool& full_logged, std::uint64_t device,
                              const Value& event) {
    Phone phone;
    phone.serial = serial_of(*event.get("Properties"));
    phone.device = device;
    auto earlier = phones.find(device);
    if (earlier == phones.end() && phones.size() >= MAX_PHONES) {
        if (!full_logged) {
            follower.log("USB: more than " + std::to_string(MAX_PHONES) +
                         " phones are plugged in; iPhone " + phone.serial +
                         " and later ones are not dialled");
            full_logged = true;
        }
        return std::nullopt;
    }
    follower.log("USB: iPhone " + phone.serial + " plugged in");
    threads.reap();
    auto started = threads.start("camera-usb-dial",
                                 [&follower, &open, phone] { dial(follower, open, phone); });
    if (!started) {
        return io_error(IoKind::os, std::move(started).error());
    }
    if (earlier != phones.end()) {
        earlier->second.end();
        earlier->second = std::move(phone);
    } else {
        phones.emplace(device, std::move(phone));
    }
    return std::nullopt;
}

void unplug(Follower& follower, Phones& phones, std::uint64_t device) {
    auto entry = phones.find(device);
    if (entry == phones.end()) {
        return;
    }
    Phone phone = std::move(entry->second);
    phones.erase(entry);
    phone.end();
    follower.log("USB: iPhone " + phone.serial + " unplugged");
    follower.plugged(phone, false);
}

} // namespace

// --- the loop --------------------------------------------------------------------

IoError watch(Follower& follower, const Open& open, ThreadSet& threads, Phones& phones) {
    auto opened = open([&follower] { return follower.stopped(); });
    if (!opened) {
        return std::move(opened).error();
    }
    Socket connection = std::move(opened).value();
    ShutDownOnExit shut_down(connection);
    auto second = connection.duplicate();
    if (!second) {
        return std::move(second).error();
    }
    follower.watching(std::move(second).value());

    // Events may come at any time; only the answer to Listen is awaited
    // with a limit.
    if (auto limited = connection.set_read_timeout(LISTEN_ANSWER_LIMIT); !limited) {
        return std::move(limited).error();
    }
    if (auto sent = request(connection, "Listen", ""); !sent) {
        return std::move(sent).error();
    }
    if (auto listening = result(connection); !listening) {
        return std::move(listening).error();
    }
    if (auto cleared = connection.set_read_timeout(std::nullopt); !cleared) {
        return std::move(cleared).error();
    }

    bool full_logged = false;
    while (true) {
        auto event = read(connection);
        if (!event) {
            return std::move(event).error();
        }
        const Value* device = event->get("DeviceID");
        const Value* type = event->get("MessageType");
        if (device == nullptr || device->integer() == nullptr || type == nullptr ||
            type->string() == nullptr) {
            continue;
        }
        if (*type->string() == "Attached" && on_usb(*event)) {
            if (auto failure = attach(follower, open, threads, phones, full_logged,
                                      *device->integer(), *event)) {
                return std::move(*failure);
            }
        } else if (*type->string() == "Detached") {
            unplug(follower, phones, *device->integer());
        }
    }
}

void follow_through(Follower& follower, const Open& open) {
    ThreadSet threads;
    std::string last_logged;
    while (!follower.stopped()) {
        Phones phones;
        IoError ended = watch(follower, open, threads, phones);
        for (auto& [device, phone] : phones) {
            phone.end();
            follower.plugged(phone, false);
        }
        if (follower.stopped()) {
            break;
        }
        if (ended.message != last_logged) {
            follower.log("USB: Apple's USB service: " + ended.message);
            last_logged = ended.message;
        }
        // The pause between two Listen connections, cut short by a stop.
        follower.stopping().wait_for(RETRY_PAUSE);
    }
    // `threads` joins every dial thread here; each one has been ended.
}

void dial(Follower& follower, const Open& open, const Phone& phone) {
    std::string last_failure;
    while (!phone.ended() && !follower.stopped()) {
        if (!follower.wanted(phone)) {
            phone.stop->wait_for(DIAL_PAUSE);
            continue;
        }
        std::string failure;
        auto opened = open([&] { return phone.ended() || follower.stopped(); });
        if (!opened) {
            failure = opened.error().message;
        } else if (!phone.breaker->hold(*opened)) {
            break;
        } else if (auto reached = reach_camera(std::move(opened).value(), phone.device); !reached) {
            // Only the multiplexer's refusal of the port means the app is not
            // there; a refused connection to the multiplexer itself is not.
            failure = reached.error().kind == IoKind::connection_refused
                          ? "the camera app is not running"
                          : reached.error().message;
        } else {
            follower.serve(phone, std::move(reached).value());
            last_failure.clear();
        }
        phone.breaker->let_go();
        if (phone.ended() || follower.stopped()) {
            break;
        }
        if (!failure.empty() && failure != last_failure) {
            follower.log("USB: iPhone " + phone.serial + ": " + failure);
            last_failure = failure;
        }
        phone.stop->wait_for(DIAL_PAUSE);
    }
}

} // namespace camera_protocol::usbmux
