/*
 * Drives the simulator with commands and turns its log lines into counters and lists. The
 * constructor gives the simulator a callback to take, which sorts lines by their wording and
 * records them under lock_; the getters copy the records out under the same lock. The matching
 * depends on the exact log wording, and a line that fits no pattern is ignored.
 */
#include "multiplexer_sim.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace obs_camera_plugin::testing {
namespace {

// The number after `key` ("device=7 ..." with key "device="), if any.
std::optional<std::uint64_t> number_after(std::string_view line, std::string_view key) {
    const auto at = line.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const auto digits = line.substr(at + key.size());
    const auto end = digits.find_first_not_of("0123456789");
    // A non-digit straight after the key puts end at 0, so there is no number to convert.
    if (end == 0) {
        return std::nullopt;
    }
    // With "7 (Port" end is 1 and the result 7; digits that run to the end of the line leave end
    // at npos, and substr takes them all.
    return std::stoull(std::string(digits.substr(0, end)));
}

// What follows "connection N: ", or nothing for the multiplexer's own lines.
std::optional<std::string_view> connection_part(std::string_view line) {
    if (!line.starts_with("connection ")) {
        return std::nullopt;
    }
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    // "connection 3: Listen" gives "Listen", as a view into the caller's line.
    return line.substr(colon + 2);
}

} // namespace

usbmux_sim::PhoneSetup MultiplexerSim::phone(std::uint64_t device, const std::string& serial,
                                             std::uint16_t app_port,
                                             const std::string& connection) {
    return usbmux_sim::PhoneSetup{device, serial, app_port, false, connection};
}

MultiplexerSim::MultiplexerSim(std::vector<usbmux_sim::PhoneSetup> phones) {
    // Without a folder multiplexer_ stays empty, and apply then drops every command.
    if (!folder_.made()) {
        ADD_FAILURE() << "no folder for the multiplexer's socket";
        return;
    }
    path_ = folder_.file("usbmuxd");
    usbmux_sim::Options options;
    options.socket = path_;
    options.phones = std::move(phones);
    options.commands.reset(); // commands come through apply
    multiplexer_.emplace(std::move(options), [this](const std::string& line) { take(line); });
}

// The callable holds this, so the object must outlive it.
direct::OpenFn MultiplexerSim::open() {
    return [this](const camera_protocol::Cancelled& cancelled) {
        {
            // The lock covers the count alone, so take and the getters need not wait while a
            // connection is being made. Failed attempts count too.
            std::lock_guard guard(lock_);
            ++opens_;
        }
        return camera_protocol::Socket::connect_unix(path_, std::chrono::seconds(2), cancelled);
    };
}

void MultiplexerSim::apply(usbmux_sim::Command command) {
    if (multiplexer_ && multiplexer_->running()) {
        multiplexer_->simulator().apply(command);
    }
}

void MultiplexerSim::plug(std::uint64_t device) {
    apply(usbmux_sim::Command{usbmux_sim::Command::Kind::plug, device, {}});
}

void MultiplexerSim::unplug(std::uint64_t device) {
    apply(usbmux_sim::Command{usbmux_sim::Command::Kind::unplug, device, {}});
}

void MultiplexerSim::announce(std::uint64_t device, const std::string& serial) {
    apply(usbmux_sim::Command{usbmux_sim::Command::Kind::announce, device, serial});
}

void MultiplexerSim::hang_up() {
    apply(usbmux_sim::Command{usbmux_sim::Command::Kind::hang_up, 0, {}});
}

void MultiplexerSim::take(const std::string& line) {
    // Read before waiting for the lock, so contention does not shift the recorded time.
    const auto now = Clock::now();
    const auto what = connection_part(line);
    if (!what) {
        return;
    }
    std::lock_guard guard(lock_);
    if (*what == "Listen") {
        ++listens_;
    } else if (*what == "stopped listening" || *what == "hung up" ||
               (what->starts_with("sending ") &&
                what->find(" failed: ") != std::string_view::npos)) {
        ++listens_ended_;
    } else if (what->starts_with("Connect device=")) {
        const auto device = number_after(*what, "device=");
        const auto sent = number_after(*what, "(PortNumber ");
        // Both numbers are required, so one request adds to both records: "Connect device=7
        // (PortNumber 5000)" puts a time under 7 and 5000 into ports_.
        if (device && sent) {
            connects_[*device].push_back(now);
            ports_.push_back(*sent);
        }
    }
}

int MultiplexerSim::opens() {
    std::lock_guard guard(lock_);
    return opens_;
}

int MultiplexerSim::listens() {
    std::lock_guard guard(lock_);
    return listens_;
}

int MultiplexerSim::listens_ended() {
    std::lock_guard guard(lock_);
    return listens_ended_;
}

std::vector<MultiplexerSim::Clock::time_point> MultiplexerSim::connects(std::uint64_t device) {
    std::lock_guard guard(lock_);
    // A device that never connected gets an empty entry here, and so an empty list.
    return connects_[device];
}

std::vector<std::uint64_t> MultiplexerSim::ports() {
    std::lock_guard guard(lock_);
    return ports_;
}

} // namespace obs_camera_plugin::testing
