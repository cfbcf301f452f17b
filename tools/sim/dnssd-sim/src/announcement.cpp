/*
 * Keeps a simulated phone visible over DNS-SD by holding two avahi-publish children, one for the
 * host's address and one for the service. Each is started and then read until it prints that its
 * record is established. The address goes first because the service record names that host. A move
 * replaces only the address child.
 */
#include "dnssd_sim/announcement.hpp"

#include "programs.hpp"

#include <cstdio>
#include <random>
#include <unistd.h>

namespace dnssd_sim {
namespace {

using namespace std::chrono_literals;

constexpr auto ESTABLISHED_LIMIT = 10s;

// Process id plus four hex digits, such as "4242-00af".
std::string run_tag() {
    std::random_device random;
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04x", static_cast<unsigned>(random() & 0xFFFF));
    return std::to_string(::getpid()) + "-" + tag;
}

} // namespace

std::string this_run(const std::string& name) {
    // Made once per process, so repeated calls with one name agree: with tag 4242-00af,
    // "phone-7.local" gives "phone-7-4242-00af.local" each time.
    static const std::string tag = run_tag();
    // A host name's first label gets the tag: "phone.local" → "phone-<tag>.local".
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        return name + "-" + tag;
    }
    return name.substr(0, dot) + "-" + tag + name.substr(dot);
}

std::optional<std::string> Announcement::publish_address(const std::string& address) {
    auto publish = find_program("avahi-publish");
    if (!publish) {
        return "avahi-publish is not installed";
    }
    // The old address is withdrawn before the new one is published, so the host never has both. If
    // publishing then fails, the old address does not come back.
    address_.reset();
    std::string last;
    // -R: no reverse (PTR) record, so several hosts may share an address.
    address_ = obs_harness::ChildProcess::start(*publish, {"-a", "-R", host_, address}, true);
    if (!address_ || !wait_for_line(*address_, "Established", ESTABLISHED_LIMIT, &last)) {
        return "the address of " + host_ + " was not published: " + last;
    }
    return std::nullopt;
}

std::optional<std::string> Announcement::move_to(const std::string& address) {
    return publish_address(address);
}

std::optional<std::unique_ptr<Announcement>> Announcement::start(const Phone& phone,
                                                                 std::string* error) {
    auto fail = [&](std::string text) -> std::optional<std::unique_ptr<Announcement>> {
        if (error) {
            *error = std::move(text);
        }
        return std::nullopt;
    };
    auto publish = find_program("avahi-publish");
    if (!publish) {
        return fail("avahi-publish is not installed");
    }
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<Announcement> announced(new Announcement());
    announced->host_ = phone.host;
    if (auto not_published = announced->publish_address(phone.address)) {
        return fail(*not_published);
    }
    std::string last;
    // avahi-publish takes these by position: instance name, type, port, then any number of TXT
    // entries, which is why the entries are appended last.
    std::vector<std::string> arguments{"-s",       "-H",       phone.host,
                                       phone.name, phone.type, std::to_string(phone.port)};
    arguments.insert(arguments.end(), phone.txt.begin(), phone.txt.end());
    announced->service_ = obs_harness::ChildProcess::start(*publish, arguments, true);
    // On failure the local object goes, and the address already published goes with it.
    if (!announced->service_ ||
        !wait_for_line(*announced->service_, "Established", ESTABLISHED_LIMIT, &last)) {
        return fail("the service " + phone.name + " was not published: " + last);
    }
    return announced;
}

} // namespace dnssd_sim
