// The browse for phones on the network against a DNS-SD client that plays
// reply sequences: the camera id in TXT records, the list and its order,
// operations started and ended, failures, retries, stopping and a flood.
#include "dnssd/browser.hpp"
#include "dnssd/instances.hpp"
#include "dnssd/phone_browse.hpp"
#include "dnssd/txt.hpp"
#include "eventually.hpp"
#include "fake_dns_sd.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string_view>

namespace obs_camera_plugin::dnssd {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeDnsSd;

// IPv4 addresses as numbers with the first octet in the top byte: 0xC0, 0xA8, 0x01, 0x05 reads
// 192.168.1.5. The flood test counts upwards from ORDINARY.
constexpr std::uint32_t ORDINARY = 0xC0A80105;   // 192.168.1.5
constexpr std::uint32_t ORDINARY_2 = 0xC0A80106; // 192.168.1.6
constexpr std::uint32_t LINK_LOCAL = 0xA9FE0007; // 169.254.0.7
constexpr std::uint32_t LOOPBACK = 0x7F000005;   // 127.0.0.5

// Copies by the view's length, not up to a NUL, so a record that contains a zero length byte
// arrives whole.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// A TXT record is a run of entries, each a length byte followed by that many bytes: "\x04id=7" is
// one entry of four bytes.
TEST(TxtId, ReadsTheFirstIdEntry) {
    struct Case {
        std::string_view record;
        std::optional<std::string> id;
    };
    // The key matches in either case and has to be exactly "id". The first id entry with a '='
    // decides: an empty value gives no id even when "id=7" follows. A value that is not valid
    // UTF-8 gives none either, whether it holds a stray 0xFF or ends inside a two-byte character.
    // The last record is given its length, 6, because the literal starts with a NUL; its empty
    // entry is passed over.
    const Case cases[] = {
        {"\x04id=7", "7"},
        {"\x04ID=7", "7"},
        {"\x04iD=7", "7"},
        {"\x05idx=7\x03i=7", std::nullopt},
        {"\x02id", std::nullopt},
        {"\x03id=\x04id=7", std::nullopt},
        {"\x03x=1\x04id=7\x04id=8", "7"},
        {"\x06id=a=b", "a=b"},
        {"\x04id=\xff", std::nullopt},
        {"\x07id=\xc3\xa9t\xc3", std::nullopt},
        {"\x06id=\xc3\xa9t", "\xc3\xa9t"},
        {"\x03x=1\x09id=7", std::nullopt}, // the length byte runs past the end
        {"\x04id=7\x09x", "7"},            // ... after the id was read
        {"", std::nullopt},
        {std::string_view("\x00\x04id=7", 6), "7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(txt_id(bytes(c.record)), c.id) << ::testing::PrintToString(c.record);
    }
}

TEST(AddressRank, OrdinaryBeforeLinkLocalBeforeLoopback) {
    EXPECT_EQ(address_rank(ORDINARY), 0);
    EXPECT_EQ(address_rank(0xA9FDFFFF), 0); // 169.253.255.255
    EXPECT_EQ(address_rank(0xA9FF0000), 0); // 169.255.0.0
    EXPECT_EQ(address_rank(LINK_LOCAL), 1);
    EXPECT_EQ(address_rank(LOOPBACK), 2);
    EXPECT_EQ(address_rank(0x80000001), 0); // 128.0.0.1
}

// A browser on the fake client, with a few steps to announce phones.
class Browse : public ::testing::Test {
  protected:
    // The browser runs on the fake from here on, and a start that fails here keeps the test body
    // from running.
    void SetUp() override {
        auto started =
            Browser::start("_brannovale-camera._tcp", dns->open(), [this] { ++changes; });
        ASSERT_TRUE(started) << started.error().message;
        browser.emplace(std::move(started).value());
    }

    // With `add` false this is the withdrawal of the same instance. The interface is part of what
    // tells instances apart, so one name may be announced on two interfaces.
    static BrowseAnswer added(const std::string& name, std::uint32_t interface = 1,
                              bool add = true) {
        BrowseAnswer answer;
        answer.add = add;
        answer.interface = interface;
        answer.name = name;
        answer.type = "_brannovale-camera._tcp.";
        answer.domain = "local.";
        return answer;
    }
    // Looks up the running resolve by name and interface while the answer is being built, so the
    // matching `added` has to be played first. Without a resolve the handle is 0.
    ResolveAnswer resolved(const std::string& name, const std::string& host,
                           std::optional<std::string> id, std::uint16_t port = 14320,
                           std::uint32_t interface = 1) {
        ResolveAnswer answer;
        answer.resolve = dns->resolve_of(name, interface).value_or(0);
        answer.host = host;
        answer.port = port;
        answer.id = std::move(id);
        return answer;
    }
    // Like `resolved`, this needs its operation to be running already: the lookup of `host` starts
    // when a resolve answer naming that host is applied.
    AddressAnswer address(const std::string& host, std::uint32_t ip, bool add = true) {
        AddressAnswer answer;
        answer.lookup = dns->lookup_of(host).value_or(0);
        answer.add = add;
        answer.address = ip;
        return answer;
    }

    // Announces an instance with its host's addresses, one batch per step
    // as a daemon answers.
    void announce(const std::string& name, const std::optional<std::string>& id,
                  std::vector<std::uint32_t> ips, std::uint32_t interface = 1,
                  std::uint16_t port = 14320) {
        // The interface goes into the host name, so "P" on interfaces 1 and 2 becomes "P-1.local."
        // and "P-2.local.", each with a lookup of its own.
        const std::string host = name + "-" + std::to_string(interface) + ".local.";
        // The three steps cannot share a batch: the resolve's handle exists once the add is
        // applied, and the lookup's once the resolve answer is.
        ASSERT_TRUE(dns->play({added(name, interface)}));
        ASSERT_TRUE(dns->play({resolved(name, host, id, port, interface)}));
        // With no `ips` this stays an empty batch, which leaves the instance resolved but without
        // an address.
        Replies answers;
        for (std::uint32_t ip : ips) {
            append<AddressAnswer>(answers) = address(host, ip);
        }
        ASSERT_TRUE(dns->play(std::move(answers)));
    }

    // The list as (name, id, address) for comparing.
    std::vector<std::tuple<std::string, std::string, std::uint32_t>> listed() const {
        // Keeps the order of `found()`, so a comparison checks the order of the list too. The port
        // is not part of a row.
        std::vector<std::tuple<std::string, std::string, std::uint32_t>> list;
        for (const BrowsedPhone& entry : browser->found()) {
            list.emplace_back(entry.name, entry.id, entry.ipv4());
        }
        return list;
    }

    std::shared_ptr<FakeDnsSd> dns = std::make_shared<FakeDnsSd>();
    std::optional<Browser> browser;
    // Atomic so that the browser's callback can count on another thread while the test reads.
    std::atomic<int> changes{0};
};

// Port 5000 differs from the helpers' default of 14320, so a port not taken from the resolve
// answer would show.
TEST_F(Browse, ListsAnAnnouncedPhoneAtItsAddressAndPort) {
    EXPECT_TRUE(browser->found().empty());
    announce("Pixel", "phone-7", {ORDINARY}, 1, 5000);
    auto found = browser->found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Pixel");
    EXPECT_EQ(found[0].id, "phone-7");
    EXPECT_EQ(found[0].ipv4(), ORDINARY);
    EXPECT_EQ(found[0].port(), 5000);
    // A lower bound, because the number of notifications for one announcement is not fixed here.
    EXPECT_GE(changes.load(), 1);
}

// Three reasons to stay unlisted: no id, a name that is not valid UTF-8, and no address. None of
// them may report a change, since the list stays empty throughout.
TEST_F(Browse, LeavesOutWhatCannotBeListed) {
    announce("no id", std::nullopt, {ORDINARY});
    announce("bad \xff name", "cam-1", {ORDINARY});
    announce("no address", "cam-2", {});
    EXPECT_TRUE(browser->found().empty());
    EXPECT_EQ(changes.load(), 0);
}

TEST_F(Browse, GivesOneEntryPerCameraId) {
    // Each case announces its instances, all with camera id "cam"; the one
    // listed is (name, address).
    struct Instance {
        std::string name;
        std::vector<std::uint32_t> ips;
        std::uint32_t interface = 1;
    };
    struct Case {
        std::vector<Instance> instances;
        std::string name;
        std::uint32_t ip;
    };
    const Case cases[] = {
        {{{"B", {ORDINARY}}, {"A", {LINK_LOCAL}}, {"0", {LOOPBACK}}}, "B", ORDINARY},
        {{{"B", {LINK_LOCAL}}, {"A", {LOOPBACK}}}, "B", LINK_LOCAL},
        {{{"B", {ORDINARY_2}}, {"A", {ORDINARY}}}, "A", ORDINARY},
        {{{"P", {ORDINARY_2}, 1}, {"P", {ORDINARY}, 2}}, "P", ORDINARY},
        // Within an instance: the first address of the lowest rank.
        {{{"P", {LOOPBACK, ORDINARY_2, LINK_LOCAL, ORDINARY}}}, "P", ORDINARY_2},
    };
    for (const Case& c : cases) {
        // A new fake and browser for each case, as the instances of the case before share the id
        // "cam" and would compete. `dns` is replaced first because `announce` plays through it.
        auto dns_of_case = std::make_shared<FakeDnsSd>();
        dns = dns_of_case;
        auto started = Browser::start("_brannovale-camera._tcp", dns->open());
        ASSERT_TRUE(started);
        browser.emplace(std::move(started).value());
        for (const Instance& instance : c.instances) {
            announce(instance.name, "cam", instance.ips, instance.interface);
        }
        using Row = std::tuple<std::string, std::string, std::uint32_t>;
        EXPECT_EQ(listed(), (std::vector<Row>{{c.name, "cam", c.ip}})) << c.name;
    }
}

// Bytes compare as unsigned: 'B' is 0x42, 'a' 0x61, 'b' 0x62 and the accented letter starts with
// 0xC3. "a" is at loopback and still comes second, so the address rank has no say in the order
// between phones.
TEST_F(Browse, ListsInByteOrderOfTheNames) {
    announce("b", "1", {ORDINARY});
    announce("B", "2", {ORDINARY});
    announce("a", "3", {LOOPBACK});
    announce("\xc3\xa9", "4", {ORDINARY});
    std::vector<std::string> names;
    for (const auto& entry : browser->found()) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

// The addresses of the host go from (.5, .6) to (.6), then (.6, .5), then (.5), and the first one
// is listed each time. If the returning .5 took its old place, the third check would see it
// instead of .6.
TEST_F(Browse, AnAddressAddedAgainMovesToTheEnd) {
    announce("P", "cam", {ORDINARY, ORDINARY_2});
    ASSERT_EQ(std::get<2>(listed().at(0)), ORDINARY);
    ASSERT_TRUE(dns->play({address("P-1.local.", ORDINARY, false)}));
    EXPECT_EQ(std::get<2>(listed().at(0)), ORDINARY_2);
    ASSERT_TRUE(dns->play({address("P-1.local.", ORDINARY)}));
    EXPECT_EQ(std::get<2>(listed().at(0)), ORDINARY_2);
    ASSERT_TRUE(dns->play({address("P-1.local.", ORDINARY_2, false)}));
    EXPECT_EQ(std::get<2>(listed().at(0)), ORDINARY);
}

TEST_F(Browse, ANewHostDropsThePhoneUntilItsAddressArrives) {
    announce("P", "cam", {ORDINARY});
    // Kept so that an answer can be sent under this handle after the lookup has ended.
    const auto first_lookup = dns->lookup_of("P-1.local.");
    // The same host again changes the port and id but keeps the lookup.
    ASSERT_TRUE(dns->play({resolved("P", "P-1.local.", "cam-b", 7000)}));
    EXPECT_EQ(dns->lookup_of("P-1.local."), first_lookup);
    ASSERT_EQ(browser->found().size(), 1u);
    EXPECT_EQ(browser->found()[0].id, "cam-b");
    EXPECT_EQ(browser->found()[0].port(), 7000);

    // An address belongs to a host, so the one known for P-1.local. must not be shown with the new
    // host.
    ASSERT_TRUE(dns->play({resolved("P", "other.local.", "cam-b")}));
    EXPECT_TRUE(browser->found().empty());
    // The two are P's resolve and the lookup of other.local.; the browse itself is not counted.
    EXPECT_EQ(dns->running(), 2u) << "the old lookup ended, the new one runs";
    // An answer of the ended lookup changes nothing.
    AddressAnswer late;
    late.lookup = *first_lookup;
    late.add = true;
    late.address = ORDINARY;
    ASSERT_TRUE(dns->play({late}));
    EXPECT_TRUE(browser->found().empty());
    ASSERT_TRUE(dns->play({address("other.local.", ORDINARY_2)}));
    EXPECT_EQ(listed(), (std::vector<std::tuple<std::string, std::string, std::uint32_t>>{
                            {"P", "cam-b", ORDINARY_2}}));
    // An answer without an id unlists it.
    ASSERT_TRUE(dns->play({resolved("P", "other.local.", std::nullopt)}));
    EXPECT_TRUE(browser->found().empty());
}

TEST_F(Browse, ARemovedInstanceLeavesTheListAndItsOperationsEnd) {
    announce("P", "cam", {ORDINARY});
    announce("Q", "cam-q", {ORDINARY_2});
    // A second add of a known instance starts nothing.
    ASSERT_TRUE(dns->play({added("P")}));
    // Two phones with one resolve and one lookup each; a repeated add that started a resolve would
    // make it five.
    EXPECT_EQ(dns->running(), 4u);
    // Read before the withdrawal, after which the fake no longer has this resolve running.
    const auto old_resolve = *dns->resolve_of("P");
    ASSERT_TRUE(dns->play({added("P", 1, false)}));
    EXPECT_EQ(dns->running(), 2u);
    EXPECT_EQ(browser->found().size(), 1u);
    // Announced again, it starts over; the old resolve's answers are ignored.
    ASSERT_TRUE(dns->play({added("P")}));
    ResolveAnswer late;
    late.resolve = old_resolve;
    late.host = "P-1.local.";
    late.id = "cam";
    ASSERT_TRUE(dns->play({late}));
    EXPECT_EQ(browser->found().size(), 1u);
    // Q's resolve and lookup plus P's new resolve. Had the late answer been applied, it would have
    // started a lookup for P as a fourth.
    EXPECT_EQ(dns->running(), 3u);
}

// A refused resolve must not leave the instance marked as known, or the next add would count as a
// repeat and start nothing.
TEST_F(Browse, AnInstanceWhoseResolveCannotStartWaitsToBeReportedAgain) {
    dns->refuse_resolves(true);
    ASSERT_TRUE(dns->play({added("P")}));
    EXPECT_EQ(dns->running(), 0u);
    dns->refuse_resolves(false);
    announce("P", "cam", {ORDINARY});
    EXPECT_EQ(browser->found().size(), 1u);
    // A lookup that cannot start leaves the phone unlisted.
    dns->refuse_lookups(true);
    ASSERT_TRUE(dns->play({resolved("P", "new.local.", "cam")}));
    EXPECT_TRUE(browser->found().empty());
    dns->refuse_lookups(false);
    ASSERT_TRUE(dns->play({resolved("P", "new.local.", "cam")}));
    EXPECT_TRUE(browser->found().empty()) << "the same host is not looked up again";
}

TEST_F(Browse, AFailureEmptiesTheListAndTheClientIsOpenedAgain) {
    // A failure arrives either as a reply or from the processing call itself. The second round
    // runs on the connection reopened by the first, so it also shows that a reopened browse lists
    // phones.
    for (bool in_processing : {false, true}) {
        announce("P", "cam", {ORDINARY});
        ASSERT_EQ(browser->found().size(), 1u);
        const int opens = dns->opens();
        if (in_processing) {
            dns->fail_processing();
        } else {
            // Replies after the failure are not applied.
            dns->push({BrowseFailure{}, added("after")});
        }
        // The loss has to be seen first, or the later wait for a connection could be met by the
        // old one. The checks in between fall into the 2000 ms before the next open.
        ASSERT_TRUE(eventually([&] { return !dns->connected(); }));
        EXPECT_TRUE(browser->found().empty());
        EXPECT_EQ(dns->running(), 0u) << "every operation ended with the connection";
        // "after" stood behind the failure in the same batch; a resolve for it would mean that the
        // rest of the batch was applied.
        EXPECT_FALSE(dns->resolve_of("after"));
        ASSERT_TRUE(eventually([&] { return dns->connected(); }, 10s));
        EXPECT_EQ(dns->opens(), opens + 1);
    }
    announce("Q", "cam-q", {ORDINARY});
    EXPECT_EQ(browser->found().size(), 1u);
}

TEST_F(Browse, ReopeningIsTriedAgainUntilItWorks) {
    dns->fail_opens(2);
    dns->fail_processing();
    ASSERT_TRUE(eventually([&] { return !dns->connected(); }));
    ASSERT_TRUE(eventually([&] { return dns->connected(); }, 15s));
    // One open from SetUp, two that fail and the one that works. At 2000 ms before each retry that
    // takes about 6 s, well within the 15 s.
    EXPECT_EQ(dns->opens(), 4);
    announce("P", "cam", {ORDINARY});
    EXPECT_EQ(browser->found().size(), 1u);
}

TEST_F(Browse, DroppingItWhileItWaitsToRetryReturnsAtOnce) {
    // Enough failures that no reopening succeeds during the test, so the drop meets a browser
    // still waiting to retry.
    dns->fail_opens(1000);
    dns->fail_processing();
    ASSERT_TRUE(eventually([&] { return !dns->connected(); }));
    const auto before = std::chrono::steady_clock::now();
    browser.reset();
    // The retry waits 2000 ms; the stop ends that wait at once.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
}

TEST_F(Browse, AFloodOfInstancesStaysBoundedAndTheBrowseKeepsAnswering) {
    const int flood = 600;
    for (int from = 0; from < flood; from += 100) {
        Replies batch;
        for (int i = from; i < from + 100; ++i) {
            append<BrowseAnswer>(batch) = added("flood " + std::to_string(i));
        }
        ASSERT_TRUE(dns->play(std::move(batch)));
    }
    // Only `max_instances` of the 600 get a resolve; the others are turned away without an
    // operation.
    EXPECT_EQ(dns->running(), max_instances);
    Replies resolves;
    for (int i = 0; i < flood; ++i) {
        const std::string name = "flood " + std::to_string(i);
        // Asks the fake which instances were taken instead of assuming that it was the first ones.
        if (dns->resolve_of(name)) {
            // A different id for each, since instances sharing one would merge into a single
            // entry.
            append<ResolveAnswer>(resolves) =
                resolved(name, name + ".local.", "id " + std::to_string(i));
        }
    }
    ASSERT_TRUE(dns->play(std::move(resolves)));
    Replies addresses;
    for (int i = 0; i < flood; ++i) {
        const std::string host = "flood " + std::to_string(i) + ".local.";
        if (dns->lookup_of(host)) {
            for (std::uint32_t n = 0; n < 40; ++n) {
                append<AddressAnswer>(addresses) = address(host, ORDINARY + n);
            }
        }
    }
    ASSERT_TRUE(dns->play(std::move(addresses)));
    EXPECT_EQ(browser->found().size(), max_instances);
    // The peak is one resolve and one lookup for each instance taken.
    EXPECT_EQ(dns->most_running(), 2 * max_instances);

    // Withdraws all 600, including those that were never taken, which must do no harm. Afterwards
    // there is room again, as the last phone shows.
    Replies leaving;
    for (int i = 0; i < flood; ++i) {
        append<BrowseAnswer>(leaving) = added("flood " + std::to_string(i), 1, false);
    }
    ASSERT_TRUE(dns->play(std::move(leaving)));
    EXPECT_TRUE(browser->found().empty());
    EXPECT_EQ(dns->running(), 0u);
    announce("Phone", "cam", {ORDINARY});
    EXPECT_EQ(browser->found().size(), 1u);
}

TEST(BrowserStart, ReturnsTheClientsError) {
    auto dns = std::make_shared<FakeDnsSd>();
    // The code given here has to come back in the message. One open is counted: `start` reports
    // the failure and does not retry.
    dns->fail_opens(1, -26);
    auto started = Browser::start("_brannovale-camera._tcp", dns->open());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Bonjour did not answer (error -26)");
    EXPECT_EQ(dns->opens(), 1);
}

TEST(BrowserStart, RefusesAServiceTypeWithANul) {
    auto dns = std::make_shared<FakeDnsSd>();
    // The length is given because the literal would otherwise end at its NUL. No open is counted,
    // so the type is refused before the client is asked.
    auto started = Browser::start(std::string_view("_a\0b._tcp", 9), dns->open());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, camera_protocol::IoKind::invalid_input);
    EXPECT_EQ(started.error().message, "a service type has no NUL");
    EXPECT_EQ(dns->opens(), 0);
}

// A client that does not answer (its daemon hung) neither holds the caller of
// `start` nor the one that drops the browser; once it answers, the browse
// runs as usual, and a late failure to open is retried as any failure.
TEST(BrowserStart, DoesNotWaitForAClientThatHangs) {
    for (bool fails_late : {false, true}) {
        auto dns = std::make_shared<FakeDnsSd>();
        dns->hang_opens(true);
        auto started = Browser::start("_brannovale-camera._tcp", dns->open());
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_TRUE(started->found().empty());
        EXPECT_FALSE(dns->connected());
        // Set before the hang is lifted, so that the open already under way is the one that fails.
        // The count is then 2, that open and its retry, against 1 when it succeeds.
        if (fails_late) {
            dns->fail_opens(1);
        }
        dns->hang_opens(false);
        ASSERT_TRUE(eventually([&] { return dns->connected(); }, 10s)) << fails_late;
        EXPECT_EQ(dns->opens(), fails_late ? 2 : 1);
    }
}

TEST(BrowserStart, DroppingTheBrowserBreaksAClientThatHangs) {
    auto dns = std::make_shared<FakeDnsSd>();
    dns->hang_opens(true);
    auto started = Browser::start("_brannovale-camera._tcp", dns->open());
    ASSERT_TRUE(started) << started.error().message;
    // Held in an optional so that the drop happens at a chosen point, while the open still hangs.
    std::optional<Browser> browser(std::move(started).value());
    browser.reset();
    // Still hanging: the drop returned because the breaker broke the open.
    EXPECT_EQ(dns->broken_opens(), 1);
    // An open broken off while it hangs is not counted as an open.
    EXPECT_EQ(dns->opens(), 0);
    dns->hang_opens(false);
}

TEST(PhoneBrowse, StartsOnFirstUseAndLogsOnceWhenItCannot) {
    auto dns = std::make_shared<FakeDnsSd>();
    // Later opens would fail too, so a count of 1 after two calls shows that the second call did
    // not try to start again.
    dns->fail_opens(1000);
    std::vector<std::string> lines;
    auto browse_fn =
        phone_browse(dns->open(), [&](const std::string& line) { lines.push_back(line); }, {});
    EXPECT_EQ(dns->opens(), 0) << "nothing is started before the first call";
    EXPECT_TRUE(browse_fn().empty());
    EXPECT_TRUE(browse_fn().empty());
    EXPECT_EQ(dns->opens(), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Bonjour: phones on the network are not looked for: Bonjour did not "
                         "answer (error -26)"}));
}

// Names are repaired for display: a line break becomes a space and an invalid byte becomes U+FFFD,
// which is EF BF BD in UTF-8. An id with such bytes is not altered; its entry is dropped, which
// leaves two of the four.
TEST(PhoneBrowse, ShowsPeerTextSafely) {
    std::vector<BrowsedPhone> found{
        {"Line\nbreak", "cam-1", {}},
        {"Bad \xff byte", "cam-2", {}},
        {"Fine", "cam\n3", {}},
        {"Also fine", "cam-\xff", {}},
    };
    auto shown = fit_to_show(found);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].name, "Line break");
    EXPECT_EQ(shown[1].name, "Bad \xEF\xBF\xBD byte");
}

} // namespace
} // namespace obs_camera_plugin::dnssd
