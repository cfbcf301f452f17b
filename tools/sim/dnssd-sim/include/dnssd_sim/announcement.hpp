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

class Announcement {
  public:
    // Publishes the host's address, then the service; returns once avahi
    // has established both. The error's text when it does not.
    static std::optional<std::unique_ptr<Announcement>> start(const Phone& phone,
                                                              std::string* error = nullptr);
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    ~Announcement() = default;

  private:
    Announcement() = default;
    std::optional<obs_harness::ChildProcess> address_;
    std::optional<obs_harness::ChildProcess> service_;
};

} // namespace dnssd_sim
