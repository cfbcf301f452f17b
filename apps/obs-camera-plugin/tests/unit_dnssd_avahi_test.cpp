// The browse through Avahi's client library against a private avahi-daemon on
// the loopback interface: a phone announced with avahi-publish is listed,
// leaves the list when withdrawn, and the daemon's crash and restart are
// survived.
#include "dnssd/avahi_client.hpp"
#include "dnssd/browser.hpp"
#include "dnssd/phone_browse.hpp"
#include "dnssd_sim/announcement.hpp"
#include "dnssd_sim/daemons.hpp"
#include "eventually.hpp"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>

namespace obs_camera_plugin::dnssd {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

const dnssd_sim::Phone PHONE{
    "Pixel Seven", "pixel-7.local", "127.0.0.7", 14320, {"model=sim", "id=phone-7"}};

bool lists_the_phone(const Browser& browser) {
    auto found = browser.found();
    return found.size() == 1 && found[0].name == "Pixel Seven" && found[0].id == "phone-7" &&
           found[0].ipv4() == 0x7F000007 && found[0].port() == 14320;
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
    EXPECT_TRUE(eventually([&] { return browser->found().empty(); }, 10s));
}

TEST_F(AvahiBrowse, SurvivesTheDaemonsCrashAndRestart) {
    auto browser = Browser::start(PHONE_SERVICE_TYPE, open_avahi);
    ASSERT_TRUE(browser) << browser.error().message << "\n" << daemons->avahi_log();
    auto announced = announce();
    ASSERT_TRUE(eventually([&] { return lists_the_phone(*browser); }, 10s));

    daemons->kill_avahi();
    announced.reset(); // avahi-publish ends with its daemon
    EXPECT_TRUE(eventually([&] { return browser->found().empty(); }, 5s));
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
