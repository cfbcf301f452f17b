// The browse through Avahi's client library against a private avahi-daemon on
// the loopback interface: a phone announced with avahi-publish is listed,
// leaves the list when withdrawn, is listed at its new address when it moves,
// the daemon's crash and restart are survived, and a frozen daemon or bus
// holds neither the start nor the end of a browse. The names announced are this
// run's own, the phones of another run on the machine are not looked at, and
// this run's daemon leaves the machine's PID file to the others.
#include "dnssd/avahi_client.hpp"
#include "dnssd/browser.hpp"
#include "dnssd/bus_address.hpp"
#include "dnssd/bus_probe.hpp"
#include "dnssd/phone_browse.hpp"
#include "dnssd_sim/announcement.hpp"
#include "dnssd_sim/daemons.hpp"
#include "eventually.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace obs_camera_plugin::dnssd {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

const std::string PHONE_ID = dnssd_sim::this_run("phone-7");
const dnssd_sim::Phone PHONE{dnssd_sim::this_run("Pixel Seven"),
                             dnssd_sim::this_run("pixel-7.local"),
                             "127.0.0.7",
                             14320,
                             {"model=sim", "id=" + PHONE_ID}};

// This run's phone in the list, if it is there.
std::vector<BrowsedPhone> ours(const Browser& browser) {
    auto found = browser.found();
    std::erase_if(found, [](const BrowsedPhone& entry) { return entry.id != PHONE_ID; });
    return found;
}

bool lists_the_phone(const Browser& browser, std::uint32_t ip = 0x7F000007) {
    auto found = ours(browser);
    return found.size() == 1 && found[0].name == PHONE.name && found[0].ipv4() == ip &&
           found[0].port() == 14320;
}

// Whether the browse lists this run's phone within 40 s: one that opened
// while a daemon did not answer tries again every 2000 ms.
bool comes_to_list_ours(const BrowseFn& browse_fn) {
    return eventually(
        [&] {
            auto found = browse_fn();
            return std::any_of(found.begin(), found.end(),
                               [](const BrowsedPhone& entry) { return entry.id == PHONE_ID; });
        },
        40s);
}

class AvahiBrowse : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto reason = dnssd_sim::unavailable()) {
            GTEST_SKIP() << "no private avahi-daemon here: " << *reason;
        }
        std::string error;
        auto started = dnssd_sim::Daemons::start(&error);
        ASSERT_TRUE(started) << error;
        daemons = std::move(*started);
        std::cout << "avahi-daemon ready after " << daemons->avahi_ready_after().count() << " ms\n";
    }

    std::unique_ptr<dnssd_sim::Announcement> announce() {
        std::string error;
        auto announced = dnssd_sim::Announcement::start(PHONE, &error);
        EXPECT_TRUE(announced) << error;
        return announced ? std::move(*announced) : nullptr;
    }

    std::unique_ptr<dnssd_sim::Daemons> daemons;
};

TEST_F(AvahiBrowse, ListsAnAnnouncedPhoneUntilItIsWithdrawn) {
    auto browser = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
    ASSERT_TRUE(browser) << browser.error().message;
    auto announced = announce();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return lists_the_phone(*browser); }, 10s));
    std::cout << "phone listed "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - began)
                     .count()
              << " ms after its announcement\n";
    announced.reset();
    EXPECT_TRUE(eventually([&] { return ours(*browser).empty(); }, 10s));
}

TEST_F(AvahiBrowse, ListsAPhoneThatMovedAtItsNewAddress) {
    auto browser = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
    ASSERT_TRUE(browser) << browser.error().message;
    auto announced = announce();
    ASSERT_TRUE(announced);
    ASSERT_TRUE(eventually([&] { return lists_the_phone(*browser); }, 10s));
    auto moved = announced->move_to("127.0.0.8");
    ASSERT_FALSE(moved) << *moved;
    // The service stays announced throughout; only the host's address moves.
    EXPECT_TRUE(eventually([&] { return lists_the_phone(*browser, 0x7F000008); }, 15s))
        << (ours(*browser).empty() ? "not listed" : printable(ours(*browser)[0].address));
}

TEST_F(AvahiBrowse, AFrozenDaemonHoldsNeitherTheStartNorTheEnd) {
    daemons->freeze_avahi(true);
    // Both return while the daemon stays frozen: the start does not wait for
    // its answer, the drop breaks the client's call that does.
    {
        auto browser = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
        ASSERT_TRUE(browser) << browser.error().message;
        EXPECT_TRUE(browser->found().empty());
    } // dropped here

    std::vector<std::string> lines;
    auto browse_fn =
        phone_browse(open_avahi, [&](const std::string& line) { lines.push_back(line); }, {});
    EXPECT_TRUE(browse_fn().empty());
    EXPECT_TRUE(lines.empty());
    // Once the daemon answers, the browse that did not wait for it lists.
    daemons->freeze_avahi(false);
    auto announced = announce();
    ASSERT_TRUE(announced);
    EXPECT_TRUE(comes_to_list_ours(browse_fn));
}

TEST_F(AvahiBrowse, AFrozenBusHoldsNeitherTheStartNorTheEnd) {
    daemons->freeze_bus(true);
    auto started = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_TRUE(started->found().empty());
    // The drop, on a thread of its own so that this test sees whether it
    // returns while the bus stays frozen (the bus library alone would wait
    // for the bus far longer than this bound).
    std::optional<Browser> browser(std::move(started).value());
    std::promise<void> dropped;
    auto drop_returned = dropped.get_future();
    std::thread dropper([&] {
        browser.reset();
        dropped.set_value();
    });
    const bool returned_while_frozen = drop_returned.wait_for(20s) == std::future_status::ready;
    daemons->freeze_bus(false);
    dropper.join();
    EXPECT_TRUE(returned_while_frozen);

    // A browse started while the bus was frozen lists once it answers.
    daemons->freeze_bus(true);
    auto browse_fn = phone_browse(open_avahi, {}, {});
    EXPECT_TRUE(browse_fn().empty());
    daemons->freeze_bus(false);
    auto announced = announce();
    ASSERT_TRUE(announced);
    EXPECT_TRUE(comes_to_list_ours(browse_fn));
}

TEST_F(AvahiBrowse, TheBusProbeIsAnsweredByALiveBusOnly) {
    const auto path = bus_socket_path(daemons->bus_address());
    ASSERT_TRUE(path) << daemons->bus_address();
    camera_protocol::WaitBreaker breaker;
    EXPECT_EQ(probe_bus(*path, breaker, 20s), BusAnswer::answered);
    daemons->freeze_bus(true);
    EXPECT_EQ(probe_bus(*path, breaker, 200ms), BusAnswer::silent);
    daemons->freeze_bus(false);
    EXPECT_EQ(probe_bus(*path, breaker, 20s), BusAnswer::answered);
}

// The parent of a process, from its /proc entry; none when it is gone.
std::optional<pid_t> parent_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "PID (NAME) STATE PPID ...", NAME may hold anything but ends at the last ')'.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(stat.substr(name_end + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent)) {
        return std::nullopt;
    }
    return parent;
}

TEST_F(AvahiBrowse, OurDaemonLeavesTheMachinesPidFileToOthers) {
    // avahi-daemon refuses to start beside the one its PID file names, so a
    // run's daemon that wrote it there would keep another run's from starting.
    std::ifstream file("/run/avahi-daemon/pid");
    pid_t named = 0;
    if (file >> named && named > 0) {
        EXPECT_NE(parent_of(named), std::optional<pid_t>(::getpid()))
            << "the machine's /run/avahi-daemon/pid names this run's avahi-daemon";
    }
}

TEST_F(AvahiBrowse, SurvivesTheDaemonsCrashAndRestart) {
    auto browser = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
    ASSERT_TRUE(browser) << browser.error().message << "\n" << daemons->avahi_log();
    auto announced = announce();
    ASSERT_TRUE(eventually([&] { return lists_the_phone(*browser); }, 10s));

    daemons->kill_avahi();
    announced.reset(); // avahi-publish ends with its daemon
    EXPECT_TRUE(eventually([&] { return ours(*browser).empty(); }, 5s));
    auto restarted = daemons->restart_avahi();
    ASSERT_FALSE(restarted) << *restarted;
    announced = announce();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return lists_the_phone(*browser); }, 10s));
    std::cout << "phone listed again "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - began)
                     .count()
              << " ms after its announcement on the restarted daemon\n";
}

TEST(AvahiStart, FailsWhenNoDaemonAnswers) {
    // The private bus's address, where nothing listens now.
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", dnssd_sim::private_bus_address().c_str(), 1);
    auto browser = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
    ASSERT_FALSE(browser);
    EXPECT_TRUE(browser.error().message.starts_with("Bonjour did not answer (error "))
        << browser.error().message;

    std::vector<std::string> lines;
    auto browse_fn =
        phone_browse(open_avahi, [&](const std::string& line) { lines.push_back(line); }, {});
    EXPECT_TRUE(browse_fn().empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(
        "Bonjour: phones on the network are not looked for: Bonjour did not answer (error "))
        << lines[0];
}

} // namespace
} // namespace obs_camera_plugin::dnssd
