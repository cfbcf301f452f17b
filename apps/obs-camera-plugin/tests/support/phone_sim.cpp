/*
 * Runs a simulated phone in-process and keeps what its log says about connections, answers and
 * closes. The constructor turns the options into command-line arguments and gives the simulator
 * take as its log callback. take parses each line, updates the records under the lock and wakes
 * the wait methods, which recheck their counts. A close code is held per connection until its
 * "gone" line moves it to the list of closes.
 */
#include "phone_sim.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace obs_camera_plugin::testing {
namespace {

// A small camera without sound, so that opening the phone encodes little.
std::vector<std::string> arguments(const PhoneSim::Options& options) {
    std::vector<std::string> arguments = {
        "--port",         "0",
        "--loop-seconds", "1",
        "--camera",       "id=" + options.id.value_or("unnamed") + ",size=160x90,fps=30,sound=0"};
    // The camera argument still carries the placeholder id "unnamed"; this flag goes with it when
    // no id is set.
    if (!options.id) {
        arguments.push_back("--no-identity");
    }
    if (!options.stream) {
        arguments.push_back("--no-stream");
    }
    if (options.silent) {
        arguments.push_back("--no-request");
    }
    return arguments;
}

// "connection N: rest" split in N and rest; nullopt for other lines.
std::optional<std::pair<std::uint64_t, std::string_view>> connection_line(std::string_view line) {
    constexpr std::string_view PREFIX = "connection ";
    if (!line.starts_with(PREFIX)) {
        return std::nullopt;
    }
    line.remove_prefix(PREFIX.size());
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    // "connection 12: close 1000 bye" gives 12 and "close 1000 bye".
    return std::pair{std::stoull(std::string(line.substr(0, colon))), line.substr(colon + 2)};
}

} // namespace

PhoneSim::PhoneSim(Options options) {
    auto parsed = phone_sim::parse_options(arguments(options));
    if (!parsed) {
        ADD_FAILURE() << parsed.error();
        return;
    }
    // Set apart from the camera's fields so that commas or quotes in the
    // name stay the name's.
    parsed->camera.name = options.name;
    phone_.emplace(std::move(parsed).value(), [this](const std::string& line) { take(line); });
}

std::uint16_t PhoneSim::port() const {
    // 0 when the options failed to parse or the simulator is not running.
    return phone_ && phone_->running() ? phone_->port() : 0;
}

void PhoneSim::take(const std::string& line) {
    auto connection = connection_line(line);
    if (!connection) {
        return;
    }
    const auto [number, what] = *connection;
    {
        std::lock_guard guard(lock_);
        if (what == "opened") {
            ++connections_;
        } else if (what.starts_with("answer: ")) {
            answers_.emplace_back(what.substr(std::string_view("answer: ").size()));
        } else if (what.starts_with("admitted")) {
            // -1 stands for no close seen yet; a later close line overwrites it.
            close_codes_[number] = -1;
        } else if (what == "close without a code") {
            // Tested before the "close " prefix, which also matches this line: std::stoi would
            // throw on "without".
            close_codes_[number] = 0;
        } else if (what.starts_with("close ")) {
            // "close CODE" or "close CODE REASON".
            std::string_view code = what.substr(std::string_view("close ").size());
            close_codes_[number] = std::stoi(std::string(code.substr(0, code.find(' '))));
        } else if (what == "gone") {
            auto admitted = close_codes_.find(number);
            // After "admitted", "close 1001 away" and "gone" this adds 1001. A connection that
            // goes without a close line adds -1, admitted or not.
            closes_.push_back(admitted == close_codes_.end() ? -1 : admitted->second);
            if (admitted != close_codes_.end()) {
                close_codes_.erase(admitted);
            }
        } else {
            // Nothing was recorded, so no waiter needs waking.
            return;
        }
    }
    changed_.notify_all();
}

int PhoneSim::connections() {
    std::lock_guard guard(lock_);
    return connections_;
}

std::vector<std::string> PhoneSim::answers() {
    std::lock_guard guard(lock_);
    return answers_;
}

std::vector<int> PhoneSim::closes() {
    std::lock_guard guard(lock_);
    return closes_;
}

bool PhoneSim::wait_connections(int count, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    // Returns at once if the count is already reached.
    return changed_.wait_for(guard, limit, [&] { return connections_ >= count; });
}

bool PhoneSim::wait_answers(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return answers_.size() >= count; });
}

bool PhoneSim::wait_closes(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return closes_.size() >= count; });
}

} // namespace obs_camera_plugin::testing
