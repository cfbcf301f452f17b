// Routing a camera, pruning the registry and listing phones.
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "eventually.hpp"
#include "fixed_browse.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace obs_camera_plugin::direct {
namespace {

BrowsedPhone found(std::string name, std::string id, std::uint32_t ip, std::uint16_t port) {
    return BrowsedPhone{std::move(name), std::move(id), ipv4_address(ip, port)};
}

constexpr std::uint32_t IP_A = 0xC0A80105; // 192.168.1.5
constexpr std::uint32_t IP_B = 0xC0A80106;

TEST(Route, PrintsTheAddress) {
    Route route = Route::wifi(ipv4_address(IP_A, 14320));
    EXPECT_TRUE(route.is_wifi());
    EXPECT_EQ(route.printable, "192.168.1.5:14320");
    EXPECT_EQ(printable(ipv4_address(0x7f000001, 80)), "127.0.0.1:80");
}

TEST(PhoneRegistry, RoutesNothingForAnUnknownCamera) {
    PhoneRegistry known;
    EXPECT_TRUE(known.route({}, "cam").is_none());
    // An entry under another id is no match, so a list that is not empty still gives no route.
    EXPECT_TRUE(known.route({found("P", "other", IP_A, 1)}, "cam").is_none());
}

TEST(PhoneRegistry, RoutesTheFirstFoundAddress) {
    PhoneRegistry known;
    // The first entry has another id and is passed over. The next two share the id, and the port
    // in the result tells which was taken: 2 means the earlier one.
    std::vector<BrowsedPhone> list{found("P", "other", IP_A, 1), found("P", "cam", IP_A, 2),
                                   found("P", "cam", IP_B, 3)};
    Route route = known.route(list, "cam");
    ASSERT_TRUE(route.is_wifi());
    EXPECT_EQ(route.printable, "192.168.1.5:2");
}

TEST(PhoneRegistry, CableWinsOverWiFi) {
    PhoneRegistry known;
    known.cable[42] = camera_protocol::ws::CameraIdentity{"Phone", "cam"};
    // An entry with an empty id must match no camera, so device 42 is the only cable candidate
    // here.
    known.cable[43] = camera_protocol::ws::CameraIdentity{"", ""};
    Route route = known.route({found("P", "cam", IP_A, 2)}, "cam");
    ASSERT_TRUE(route.is_usb());
    EXPECT_EQ(route.device, 42u);
}

TEST(PhoneRegistry, SkipsAddressesKnownElsewhere) {
    PhoneRegistry known;
    // An entry pairs an address with the camera id that was not found there. Address and id must
    // both match before route() passes an address over, as the second half of the test shows.
    known.elsewhere.emplace_back(AddressKey{IP_A, 2}, "cam");
    std::vector<BrowsedPhone> list{found("P", "cam", IP_A, 2), found("P", "cam", IP_B, 3)};
    Route route = known.route(list, "cam");
    ASSERT_TRUE(route.is_wifi());
    EXPECT_EQ(route.printable, "192.168.1.6:3");
    // Elsewhere for another camera does not matter.
    known.elsewhere = {{AddressKey{IP_A, 2}, "x"}};
    EXPECT_EQ(known.route(list, "cam").printable, "192.168.1.5:2");
}

TEST(PhoneRegistry, PruneKeepsOnlyWhatTheBrowseStillReports) {
    PhoneRegistry known;
    known.elsewhere = {{AddressKey{IP_A, 2}, "cam"},
                       {AddressKey{IP_A, 3}, "cam"},
                       {AddressKey{IP_B, 2}, "cam"},
                       {AddressKey{IP_A, 2}, "other"}};
    // An entry survives only if the browse reports the same address, port and id together. Port 3
    // on the first address is not reported, the second address is reported with port 9 instead of
    // 2, and the last entry has the right address under another id, so one of the four remains.
    known.prune({found("P", "cam", IP_A, 2), found("Q", "cam", IP_B, 9)});
    ASSERT_EQ(known.elsewhere.size(), 1u);
    EXPECT_EQ(known.elsewhere[0].first, (AddressKey{IP_A, 2}));
    EXPECT_EQ(known.elsewhere[0].second, "cam");
}

using Browse = testing::FixedBrowse;

// Tests change the browse after this call and expect the service to see the new list. The log
// callback drops its lines.
Direct service(Browse& browse) {
    return Direct::create(Identity{"Studio", "0123456789abcdef0123456789abcdef"}, browse.fn(),
                          std::nullopt, [](const std::string&) {});
}

TEST(Phones, CableFirstThenFoundSortedByLowerCaseNameThenId) {
    Browse browse;
    // Covers the merging rules: two names equal in lower case, where the id decides, a repeated id
    // b, an id that is also on the cable, and an address marked as elsewhere.
    browse.set({found("bravo", "b", IP_A, 1), found("Alpha", "a2", IP_A, 2),
                found("alpha", "a1", IP_A, 3), found("Bravo dup", "b", IP_B, 4),
                found("Cable twin", "c", IP_B, 5), found("Elsewhere", "e", IP_B, 6)});
    Direct direct = service(browse);
    {
        // The lock is released at the end of the block, before phones() reads the same registry.
        auto registry = for_tests::service(direct).registry().lock();
        PhoneRegistry& known = *registry;
        known.cable[1] = {"Charlie", "c"};
        // A cable entry without an id is left out of the list.
        known.cable[2] = {"Nameless", ""};
        known.elsewhere.emplace_back(AddressKey{IP_B, 6}, "e");
    }
    auto phones = direct.phones();
    // Phone c carries its cable name, Charlie, instead of the browsed Cable twin, and takes its
    // place by name among the others. For the repeated id b the first entry counts.
    EXPECT_EQ(phones, (std::vector<Phone>{
                          {"a1", "alpha"}, {"a2", "Alpha"}, {"b", "bravo"}, {"c", "Charlie"}}));
    direct.stop();
}

TEST(Phones, OnePhoneAndNone) {
    Browse browse;
    Direct direct = service(browse);
    EXPECT_TRUE(direct.phones().empty());
    browse.set({found("Zed", "z", IP_A, 1)});
    EXPECT_EQ(direct.phones(), (std::vector<Phone>{{"z", "Zed"}}));
    direct.stop();
}

TEST(Phones, ForgetElsewhereOnceTheBrowseStopsReportingIt) {
    Browse browse;
    browse.set({found("P", "cam", IP_A, 2)});
    Direct direct = service(browse);
    {
        auto registry = for_tests::service(direct).registry().lock();
        registry->elsewhere.emplace_back(AddressKey{IP_A, 2}, "cam");
    }
    EXPECT_TRUE(direct.phones().empty());
    browse.set({});
    // The call matters for its side effect: with nothing reported, the elsewhere entry is pruned.
    // Without it the entry would still match below and keep the phone hidden.
    EXPECT_TRUE(direct.phones().empty());
    browse.set({found("P", "cam", IP_A, 2)});
    EXPECT_EQ(direct.phones().size(), 1u);
    direct.stop();
}

TEST(Look, WaitsAtMostHalfASecondAndOnlyAtFirst) {
    Browse browse;
    Direct direct = service(browse);
    auto start = std::chrono::steady_clock::now();
    direct.look();
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound sits a little under the half second and the upper one well above it, to
    // leave room for timers and a busy machine.
    EXPECT_GE(took, std::chrono::milliseconds(480));
    EXPECT_LT(took, std::chrono::milliseconds(900));
    // Asked once: the wait sleeps until it is told of a change, it does not
    // ask the browse again and again.
    EXPECT_EQ(browse.calls(), 1);
    // The first look has used up the wait, so a second one returns at once although still no phone
    // is known.
    start = std::chrono::steady_clock::now();
    direct.look();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    direct.stop();
}

TEST(Look, ReturnsAsSoonAsAPhoneIsKnown) {
    Browse browse;
    browse.set({found("P", "cam", IP_A, 2)});
    Direct direct = service(browse);
    auto start = std::chrono::steady_clock::now();
    direct.look();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    direct.stop();
}

TEST(Look, WakesWhenTheBrowseFindsAPhoneWhileItWaits) {
    Browse browse;
    Direct direct = service(browse);
    std::thread browsing([&] {
        // Once the look has asked the browse the first time, a phone appears.
        EXPECT_TRUE(testing::eventually([&] { return browse.calls() >= 1; }));
        browse.set({found("P", "cam", IP_A, 2)});
        // Must follow set(): the wake makes look() ask the browse again, and that second question
        // has to find the phone.
        direct.found_changed();
    });
    direct.look();
    browsing.join();
    // One call when the look began and one after the wake. The count is checked before phones(),
    // which may ask again.
    EXPECT_EQ(browse.calls(), 2);
    EXPECT_EQ(direct.phones(), (std::vector<Phone>{{"cam", "P"}}));
    direct.stop();
}

TEST(Look, ReturnsAtOnceWhenStopped) {
    Browse browse;
    Direct direct = service(browse);
    direct.stop();
    auto start = std::chrono::steady_clock::now();
    direct.look();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // A stopped service returns from look() before it asks the browse at all.
    EXPECT_EQ(browse.calls(), 0);
    // Phones still answer from what is known (the browse is released).
    {
        auto registry = for_tests::service(direct).registry().lock();
        registry->cable[3] = {"Cabled", "c"};
    }
    EXPECT_EQ(direct.phones(), (std::vector<Phone>{{"c", "Cabled"}}));
}

} // namespace
} // namespace obs_camera_plugin::direct
