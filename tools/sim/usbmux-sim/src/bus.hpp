// The simulated phones and who listens for them: plugging a phone in or out
// tells every listening client at once, and ends the connections relayed to
// a phone that is unplugged.
#pragma once

#include "commands.hpp"
#include "options.hpp"

#include "sim_common/log.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace usbmux_sim {

struct Event {
    // hung_up: not told; the multiplexer ends the Listen connection.
    enum class Kind { attached, detached, hung_up };
    Kind kind = Kind::attached;
    std::uint64_t device = 0;
    std::string serial;     // attached only
    std::string connection; // attached only
};

// The property list that tells a listening client of the event.
std::string event_document(const Event& event);

// One listening client's events, in the order they happened.
class EventQueue {
  public:
    void push(Event event);
    // The next event, waiting at most `wait`.
    std::optional<Event> next(std::chrono::milliseconds wait);

  private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<Event> events_;
};

class Bus {
  public:
    Bus(const std::vector<PhoneSetup>& phones, const std::vector<Refusal>& refusals,
        sim_common::Log log);

    // Plugs a phone in or out, announces a plugged-in phone again with a new
    // serial, or hangs up on every listener; a phone already so (or not
    // plugged in, for announce), or an unknown device, is only logged.
    void apply(const Command& command);

    // A client's subscription to the events, from the Attached events of the
    // phones plugged in now onwards; it ends with the object.
    class Listening {
      public:
        Listening(Bus& bus, std::shared_ptr<EventQueue> events)
            : bus_(bus), events_(std::move(events)) {}
        Listening(const Listening&) = delete;
        Listening& operator=(const Listening&) = delete;
        ~Listening();
        std::optional<Event> next(std::chrono::milliseconds wait) { return events_->next(wait); }

      private:
        Bus& bus_;
        std::shared_ptr<EventQueue> events_;
    };
    std::unique_ptr<Listening> listen();

    // Where a Connect to the device goes: its camera app's TCP port and the
    // plugging it belongs to, or the result that refuses it and why.
    struct Reachable {
        std::uint16_t port = 0;
        std::uint64_t plugging = 0;
    };
    struct Refused {
        std::uint64_t result = 0;
        std::string why;
    };
    std::variant<Refused, Reachable> destination(std::uint64_t device) const;

    // Whether the phone is still plugged in since `plugging`.
    bool still_plugged(std::uint64_t device, std::uint64_t plugging) const;

  private:
    struct Phone {
        PhoneSetup setup;
        std::uint64_t plugging = 0; // 0: unplugged; else which plugging it is
    };
    Event attached_event(const Phone& phone) const;

    sim_common::Log log_;
    std::map<std::uint64_t, std::uint64_t> refusals_; // device -> result
    mutable std::mutex lock_;
    std::map<std::uint64_t, Phone> phones_;
    std::uint64_t pluggings_ = 0;
    std::vector<std::shared_ptr<EventQueue>> listeners_;
};

} // namespace usbmux_sim
