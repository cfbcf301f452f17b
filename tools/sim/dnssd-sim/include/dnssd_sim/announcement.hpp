// A phone announced through the private avahi-daemon: a host name of its own
// on a loopback address, and the phone app's service on that host with a TXT
// record. Both are withdrawn when the object goes.
#pragma once

#include "obs_harness/child_process.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dnssd_sim {

struct Phone {
    std::string name;                  // the instance name
    std::string host;                  // e.g. "phone-7.local"
    std::string address = "127.0.0.1"; // IPv4 address of the host
    std::uint16_t port = 0;
    std::vector<std::string> txt; // entries, e.g. "id=phone-7"
    std::string type = "_brannovale-camera._tcp";
};

// `name` made this run's own: every run of the tests on a machine announces
// on the same loopback multicast, and two hosts or services of one name
// conflict (avahi-publish then gives up), so a run's names carry its process
// id and a random tag.
std::string this_run(const std::string& name);

class Announcement {
  public:
    // Publishes the host's address, then the service; returns once avahi
    // has established both. The error's text when it does not.
    static std::optional<std::unique_ptr<Announcement>> start(const Phone& phone,
                                                              std::string* error = nullptr);
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    ~Announcement() = default;

    // Moves the host to another address, the service staying announced, as a
    // phone that joined another network would. The error's text when the new
    // address is not established.
    std::optional<std::string> move_to(const std::string& address);

  private:
    Announcement() = default;
    std::optional<std::string> publish_address(const std::string& address);

    std::string host_;
    std::optional<obs_harness::ChildProcess> address_;
    std::optional<obs_harness::ChildProcess> service_;
};

} // namespace dnssd_sim
