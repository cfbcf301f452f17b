// Finding the system bus's socket in a bus address, and the probe's answers
// without a bus: no listener, and a breaker that has already ended.
#include "camera_protocol/socket.hpp"
#include "dnssd/bus_address.hpp"
#include "dnssd/bus_probe.hpp"
#include "sim_common/temp_folder.hpp"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace obs_camera_plugin::dnssd {
namespace {

using namespace std::chrono_literals;

TEST(BusSocketPath, IsThePathOfTheFirstEntry) {
    struct Case {
        const char* address;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"unix:path=/run/dbus/system_bus_socket", "/run/dbus/system_bus_socket"},
        {"unix:path=/tmp/a,guid=0123456789abcdef", "/tmp/a"},
        {"unix:guid=0123,path=/tmp/b", "/tmp/b"},
        {"unix:path=/tmp/one;unix:path=/tmp/two", "/tmp/one"},
        {"unix:path=/tmp/with%20space%2c", "/tmp/with space,"},
        // The bus library would try these first, so there is nothing to probe.
        {"tcp:host=127.0.0.1,port=4000;unix:path=/tmp/c", std::nullopt},
        {"unix:abstract=/tmp/dbus-xyz", std::nullopt},
        // Malformed paths.
        {"unix:path=", std::nullopt},
        {"unix:path=/tmp/%2", std::nullopt},
        {"unix:path=/tmp/%zz", std::nullopt},
        {"unix:path=/tmp/%00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(bus_socket_path(each.address), each.path) << each.address;
    }
}

TEST(SystemBusAddress, IsTheEnvironmentsOrTheStandardSocket) {
    const char* before = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::optional<std::string> kept =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/tmp/elsewhere", 1);
    EXPECT_EQ(system_bus_address(), "unix:path=/tmp/elsewhere");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "", 1);
    EXPECT_EQ(bus_socket_path(system_bus_address()), "/var/run/dbus/system_bus_socket");
    if (kept) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

TEST(ProbeBus, FindsNothingWhereNothingListens) {
    sim_common::TempFolder folder("bus-probe");
    ASSERT_TRUE(folder.made()) << folder.failure();
    camera_protocol::WaitBreaker breaker;
    EXPECT_EQ(probe_bus(folder.file("no_bus"), breaker, 10s), BusAnswer::unreachable);
}

TEST(ProbeBus, GivesUpAtOnceOnceTheBreakerHasEnded) {
    sim_common::TempFolder folder("bus-probe");
    ASSERT_TRUE(folder.made()) << folder.failure();
    auto listener = camera_protocol::Listener::unix_path(folder.file("bus"));
    ASSERT_TRUE(listener) << listener.error().message;
    camera_protocol::WaitBreaker breaker;
    breaker.end();
    // A listener that never answers: only the ended breaker ends the probe
    // before its limit.
    EXPECT_EQ(probe_bus(listener->path(), breaker, 60s), BusAnswer::failed);
}

} // namespace
} // namespace obs_camera_plugin::dnssd
