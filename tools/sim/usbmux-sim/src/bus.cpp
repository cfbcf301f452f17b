/*
 * Holds which simulated phones are plugged in and tells listeners about each change. apply carries
 * out a command under lock_ and pushes the resulting event to each listener's queue, from which
 * next takes it. listen fills a new queue with the phones plugged in at that moment. For
 * connections, destination gives a phone's port with the number of its current plugging, and
 * still_plugged later tells whether that same plugging lasts. Queue locks are taken inside lock_,
 * never the other way round.
 */
#include "bus.hpp"

#include "plist_text.hpp"

#include <algorithm>

namespace usbmux_sim {

std::string event_document(const Event& event) {
    if (event.kind == Event::Kind::attached) {
        return attached_document(event.device, event.serial, event.connection);
    }
    // Any kind but attached ends up here, hung_up included, so a caller has to act on hung_up
    // before asking for a document.
    return detached_document(event.device);
}

void EventQueue::push(Event event) {
    {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into it.
    arrived_.notify_all();
}

std::optional<Event> EventQueue::next(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    // Returns at once when an event is already queued. The condition is tested again on each
    // wake-up, so a spurious one does not reach front() on an empty queue.
    if (!arrived_.wait_for(guard, wait, [this] { return !events_.empty(); })) {
        return std::nullopt;
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

Bus::Bus(const std::vector<PhoneSetup>& phones, const std::vector<Refusal>& refusals,
         sim_common::Log log)
    : log_(std::move(log)) {
    for (const Refusal& refusal : refusals) {
        refusals_[refusal.device] = refusal.result;
    }
    for (const PhoneSetup& setup : phones) {
        // Plugging 0 means unplugged; each plugging in takes a new number, so two stays of the
        // same phone can be told apart. A device listed twice keeps its last setup.
        phones_[setup.device] = Phone{setup, setup.attached ? ++pluggings_ : 0};
    }
}

Event Bus::attached_event(const Phone& phone) const {
    return Event{Event::Kind::attached, phone.setup.device, phone.setup.serial,
                 phone.setup.connection};
}

void Bus::apply(const Command& command) {
    const bool plug = command.kind == Command::Kind::plug;
    const std::string device = std::to_string(command.device);
    std::lock_guard guard(lock_);
    if (command.kind == Command::Kind::hang_up) {
        for (const auto& listener : listeners_) {
            // Hanging up concerns the listeners, not a phone, so the device is 0 and no phone's
            // state changes.
            listener->push(Event{Event::Kind::hung_up, 0, {}, {}});
        }
        log_("hanging up on listeners: " + std::to_string(listeners_.size()));
        return;
    }
    auto found = phones_.find(command.device);
    if (found == phones_.end()) {
        log_("no phone has device " + device);
        return;
    }
    Phone& phone = found->second;
    if (command.kind == Command::Kind::announce) {
        if (phone.plugging == 0) {
            log_("phone " + device + " is not plugged in");
            return;
        }
        // Reported again without a Detached before it; the connections relayed
        // to the phone go on.
        phone.setup.serial = command.serial;
        for (const auto& listener : listeners_) {
            listener->push(attached_event(phone));
        }
        log_("phone " + device + " (" + phone.setup.serial +
             ") announced again; listeners told: " + std::to_string(listeners_.size()));
        return;
    }
    // Plugging in a plugged phone, or unplugging an unplugged one, changes nothing and sends no
    // event.
    if ((phone.plugging != 0) == plug) {
        log_("phone " + device + " is already " + (plug ? "plugged in" : "unplugged"));
        return;
    }
    phone.plugging = plug ? ++pluggings_ : 0;
    Event event =
        plug ? attached_event(phone) : Event{Event::Kind::detached, command.device, {}, {}};
    for (const auto& listener : listeners_) {
        listener->push(event);
    }
    log_("phone " + device + " (" + phone.setup.serial + ") " +
         (plug ? "plugged in" : "unplugged") +
         "; listeners told: " + std::to_string(listeners_.size()));
}

std::unique_ptr<Bus::Listening> Bus::listen() {
    auto events = std::make_shared<EventQueue>();
    // Held over both the snapshot and the registration: a change made in between would otherwise
    // be missed by the new listener.
    std::lock_guard guard(lock_);
    for (const auto& [device, phone] : phones_) {
        if (phone.plugging != 0) {
            events->push(attached_event(phone));
        }
    }
    listeners_.push_back(events);
    return std::make_unique<Listening>(*this, std::move(events));
}

Bus::Listening::~Listening() {
    std::lock_guard guard(bus_.lock_);
    // Compares shared pointers, so only this listener's own queue goes. The Bus must outlive its
    // Listening objects, since its lock is used here.
    std::erase(bus_.listeners_, events_);
}

std::variant<Bus::Refused, Bus::Reachable> Bus::destination(std::uint64_t device) const {
    // A refusal wins over the phone's state, so it applies whether or not the phone is plugged in.
    if (auto refusal = refusals_.find(device); refusal != refusals_.end()) {
        return Refused{refusal->second, "as --refuse asks"};
    }
    std::lock_guard guard(lock_);
    auto found = phones_.find(device);
    if (found == phones_.end() || found->second.plugging == 0) {
        return Refused{RESULT_BAD_DEVICE, "no such phone plugged in"};
    }
    return Reachable{found->second.setup.port, found->second.plugging};
}

bool Bus::still_plugged(std::uint64_t device, std::uint64_t plugging) const {
    std::lock_guard guard(lock_);
    auto found = phones_.find(device);
    // A phone unplugged and plugged in again has a new number, so a connection from before gets
    // false. Pass a number that destination gave, which is never 0: 0 would match an unplugged
    // phone.
    return found != phones_.end() && found->second.plugging == plugging;
}

} // namespace usbmux_sim
