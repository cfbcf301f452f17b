// A private avahi-daemon on the loopback interface, on a private system bus,
// for tests and the demo. Nothing on the machine needs to run already.
#pragma once

#include "obs_harness/child_process.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace dnssd_sim {

// Why the private daemons cannot run here (not root: avahi-daemon keeps its
// PID file in /run/avahi-daemon, where each run mounts a folder of its own in
// a private mount namespace; no such namespace allowed; a program missing),
// or none when they can. Other runs' daemons, and the machine's own, do not
// matter.
std::optional<std::string> unavailable();

// The private bus's address: the same for every start in one process, since
// the D-Bus library reads DBUS_SYSTEM_BUS_ADDRESS only once per process.
std::string private_bus_address();
// The folder of the private daemons' sockets, configuration and log.
std::string private_folder();

class Daemons {
  public:
    // Starts dbus-daemon with a system-bus configuration on a socket in a
    // private folder, points this process's DBUS_SYSTEM_BUS_ADDRESS at it
    // (so that DNS-SD clients and avahi-publish started from here use it),
    // then starts avahi-daemon on lo only, IPv4 only, without wide-area
    // lookups, in a mount namespace of its own. Waits for it to be ready. The
    // error's text when it cannot.
    static std::optional<std::unique_ptr<Daemons>> start(std::string* error = nullptr);
    ~Daemons();
    Daemons(const Daemons&) = delete;
    Daemons& operator=(const Daemons&) = delete;

    const std::string& bus_address() const { return bus_address_; }
    // How long avahi-daemon took to be ready the last time it started.
    std::chrono::milliseconds avahi_ready_after() const { return avahi_ready_after_; }

    // What avahi-daemon has logged since it last started, for a failing test.
    std::string avahi_log() const;

    // Kills avahi-daemon at once, as when it crashes; its clients lose it.
    void kill_avahi();
    // Starts avahi-daemon again; the error's text when it does not get ready.
    std::optional<std::string> restart_avahi();

    // Stops a daemon where it is (SIGSTOP) or lets it go on (SIGCONT), as
    // when it hangs: its clients' calls get no answer while it is frozen.
    void freeze_avahi(bool frozen);
    void freeze_bus(bool frozen);

  private:
    Daemons() = default;
    std::optional<std::string> start_avahi();

    std::string folder_;
    std::string bus_address_;
    std::optional<obs_harness::ChildProcess> bus_;
    std::optional<obs_harness::ChildProcess> avahi_;
    std::chrono::milliseconds avahi_ready_after_{0};
};

} // namespace dnssd_sim
