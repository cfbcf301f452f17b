#include "dnssd_sim/daemons.hpp"

#include "programs.hpp"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dnssd_sim {
namespace {

using namespace std::chrono_literals;

// Where avahi-daemon keeps its PID file and its local socket, whatever its
// configuration says. Each run mounts a folder of its own there, seen only by
// its avahi-daemon: with the machine's folder, a second run's daemon finds the
// first one's PID file and refuses to start.
constexpr const char* AVAHI_RUN_FOLDER = "/run/avahi-daemon";
constexpr auto READY_LIMIT = 10s;

// A system bus of our own: any local user may connect, own names and call
// methods, as avahi-daemon and its clients need.
std::string bus_configuration(const std::string& socket) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
           socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";
}

// The loopback interface only (it serves although lo is not marked
// multicast-capable), IPv4 only, nothing published for the computer itself.
constexpr const char* AVAHI_CONFIGURATION = R"([server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-addresses=no
publish-domain=no
[reflector]
enable-reflector=no
)";

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether this machine lets a root process mount in a namespace of its own
// (a container may withhold it).
bool private_mounts_allowed() {
    const std::string unshare = *find_program("unshare");
    const std::string program = *find_program("true");
    std::vector<char*> arguments{const_cast<char*>(unshare.c_str()), const_cast<char*>("--mount"),
                                 const_cast<char*>("--"), const_cast<char*>(program.c_str()),
                                 nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, unshare.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) {
        return false;
    }
    const auto began = std::chrono::steady_clock::now();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - began > READY_LIMIT) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a client of the daemon can be made: it has taken its name on the
// bus, which comes after it logs that it started.
bool answers_clients() {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll) {
        return false;
    }
    int error = 0;
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0),
                                           nullptr, nullptr, &error);
    const bool answered = client != nullptr;
    if (client) {
        avahi_client_free(client);
    }
    avahi_simple_poll_free(poll);
    return answered;
}

std::optional<std::unique_ptr<Daemons>> failed(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return std::nullopt;
}

} // namespace

std::string private_folder() {
    return "/tmp/dnssd-sim-" + std::to_string(::getpid());
}

std::string private_bus_address() {
    return "unix:path=" + private_folder() + "/system_bus_socket";
}

std::optional<std::string> unavailable() {
    for (const char* program :
         {"dbus-daemon", "avahi-daemon", "avahi-publish", "unshare", "mount", "true"}) {
        if (!find_program(program)) {
            return std::string(program) + " is not installed (scripts/setup installs it)";
        }
    }
    if (::geteuid() != 0) {
        return std::string("avahi-daemon runs only as root (its PID file is in ") +
               AVAHI_RUN_FOLDER + ")";
    }
    static const bool mounts_allowed = private_mounts_allowed();
    if (!mounts_allowed) {
        return std::string("no private mount namespace here (unshare --mount fails), "
                           "which avahi-daemon's own ") +
               AVAHI_RUN_FOLDER + " needs";
    }
    return std::nullopt;
}

std::optional<std::unique_ptr<Daemons>> Daemons::start(std::string* error) {
    if (auto reason = unavailable()) {
        return failed(error, *reason);
    }
    std::unique_ptr<Daemons> daemons(new Daemons());
    daemons->folder_ = private_folder();
    std::error_code ignored;
    std::filesystem::remove_all(daemons->folder_, ignored);
    if (::mkdir(daemons->folder_.c_str(), 0700) != 0) {
        return failed(error, "no private folder: " + std::string(std::strerror(errno)));
    }
    const std::string socket = daemons->folder_ + "/system_bus_socket";
    const std::string bus_conf = daemons->folder_ + "/bus.conf";
    if (!write_file(bus_conf, bus_configuration(socket)) ||
        !write_file(daemons->folder_ + "/avahi-daemon.conf", AVAHI_CONFIGURATION)) {
        return failed(error, "cannot write the configuration in " + daemons->folder_);
    }
    daemons->bus_ = obs_harness::ChildProcess::start(
        *find_program("dbus-daemon"),
        {"--config-file=" + bus_conf, "--nofork", "--nopidfile", "--print-address=1"}, false);
    std::string line;
    if (!daemons->bus_ || !wait_for_line(*daemons->bus_, "unix:path=", READY_LIMIT, &line)) {
        return failed(error, "dbus-daemon did not start");
    }
    daemons->bus_address_ = private_bus_address();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", daemons->bus_address_.c_str(), 1);
    if (auto not_ready = daemons->start_avahi()) {
        return failed(error, *not_ready);
    }
    return daemons;
}

std::optional<std::string> Daemons::start_avahi() {
    ::mkdir(AVAHI_RUN_FOLDER, 0755);
    const std::string log = folder_ + "/avahi-daemon.log";
    std::error_code ignored;
    std::filesystem::remove(log, ignored);
    // In a mount namespace of its own with an empty folder mounted over the
    // machine's: the namespace, and the mount with it, ends with the daemon.
    // unshare and the shell exec, so the child's process is avahi-daemon's
    // (freezing and killing it reach the daemon). Its lines go to a file,
    // which never fills as an unread pipe would.
    const std::string command = "exec >'" + log + "' 2>&1; mount -t tmpfs -o mode=0755 tmpfs " +
                                AVAHI_RUN_FOLDER + " && exec '" + *find_program("avahi-daemon") +
                                "' -f '" + folder_ +
                                "/avahi-daemon.conf' --no-drop-root --no-chroot --no-rlimits "
                                "--no-proc-title";
    const auto began = std::chrono::steady_clock::now();
    avahi_ = obs_harness::ChildProcess::start(
        *find_program("unshare"),
        {"--mount", "--propagation", "private", "--", "/bin/sh", "-c", command});
    if (!avahi_) {
        return "avahi-daemon did not start";
    }
    while (std::chrono::steady_clock::now() - began < READY_LIMIT) {
        const std::string lines = read_file(log);
        if (lines.find("Server startup complete") != std::string::npos && answers_clients()) {
            avahi_ready_after_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - began);
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    avahi_.reset();
    return "avahi-daemon did not get ready: " + read_file(log);
}

std::string Daemons::avahi_log() const {
    return read_file(folder_ + "/avahi-daemon.log");
}

void Daemons::kill_avahi() {
    if (avahi_) {
        avahi_->send_signal(SIGKILL);
        avahi_.reset();
    }
}

std::optional<std::string> Daemons::restart_avahi() {
    kill_avahi();
    return start_avahi();
}

void Daemons::freeze_avahi(bool frozen) {
    if (avahi_) {
        avahi_->send_signal(frozen ? SIGSTOP : SIGCONT);
    }
}

void Daemons::freeze_bus(bool frozen) {
    if (bus_) {
        bus_->send_signal(frozen ? SIGSTOP : SIGCONT);
    }
}

Daemons::~Daemons() {
    avahi_.reset();
    bus_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

} // namespace dnssd_sim
