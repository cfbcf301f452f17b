#include "dnssd_sim/announcement.hpp"

#include "programs.hpp"

namespace dnssd_sim {
namespace {

using namespace std::chrono_literals;

constexpr auto ESTABLISHED_LIMIT = 10s;

} // namespace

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
    std::unique_ptr<Announcement> announced(new Announcement());
    std::string last;
    // -R: no reverse (PTR) record, so several hosts may share an address.
    announced->address_ =
        obs_harness::ChildProcess::start(*publish, {"-a", "-R", phone.host, phone.address}, true);
    if (!announced->address_ ||
        !wait_for_line(*announced->address_, "Established", ESTABLISHED_LIMIT, &last)) {
        return fail("the address of " + phone.host + " was not published: " + last);
    }
    std::vector<std::string> arguments{"-s",       "-H",       phone.host,
                                       phone.name, phone.type, std::to_string(phone.port)};
    arguments.insert(arguments.end(), phone.txt.begin(), phone.txt.end());
    announced->service_ = obs_harness::ChildProcess::start(*publish, arguments, true);
    if (!announced->service_ ||
        !wait_for_line(*announced->service_, "Established", ESTABLISHED_LIMIT, &last)) {
        return fail("the service " + phone.name + " was not published: " + last);
    }
    return announced;
}

} // namespace dnssd_sim
