// Direct::choose, the connection attempts and Direct::stop,
// against phone-sim's phone on 127.0.0.1.
#include "camera/settings.hpp"
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "eventually.hpp"
#include "fake_listing_server.hpp"
#include "fixed_browse.hpp"
#include "log_lines.hpp"
#include "phone_sim.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace obs_camera_plugin::direct {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using PhoneSim = testing::PhoneSim;
using Browse = testing::FixedBrowse;
using Lines = testing::LogLines;

constexpr std::uint32_t LOOPBACK = 0x7f000001;
const std::string OBS_ID = "0123456789abcdef0123456789abcdef";

// Nothing listens here: Orvanta's listing fails at once and is ignored.
std::string closed_port() {
    // The listener is a local, so it is gone once the port has been turned into text; the caller
    // gets an address whose port was in use a moment ago and is no longer.
    auto listener = camera_protocol::Listener::tcp_loopback().value();
    return "127.0.0.1:" + std::to_string(listener.port());
}

// Camera comes before hub, and both are strings, so swapped arguments would compile. The role
// keeps its default; a test that needs one sets it on the result.
Settings pick(const std::string& camera, const std::string& hub) {
    Settings settings;
    settings.hub = hub;
    settings.camera = camera;
    return settings;
}

// Takes the name before the id, the reverse of the Phone values compared further down, such as
// {"cam-a", "Phone A"}.
BrowsedPhone at(const std::string& name, const std::string& id, std::uint16_t port) {
    return BrowsedPhone{name, id, ipv4_address(LOOPBACK, port)};
}

// Waits for the subscription's feed to end; false after `limit`.
bool wait_ended(Subscription& subscription, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Messages that arrive before the end are read and dropped here, so a test that wants to
        // look at them has to call next itself. The deadline is checked between calls, so the wait
        // can pass `limit` by one call.
        auto next = subscription.next(50'000);
        if (next.ended) {
            return true;
        }
    }
    return false;
}

// A listener on 127.0.0.1 that never accepts, its queue already filled by one
// connection: a further connection to it stays unanswered (the phone at an
// address that does not answer) until the dialler gives up.
class FullListener {
  public:
    FullListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        // The order matters. Binding port 0 lets the kernel pick a free port, getsockname writes
        // that port back into `address`, and connect dials through the same structure. On Linux a
        // backlog of 0 still has room for one connection, which filler_ takes; connect returns
        // although nothing accepts, because the kernel completes the handshake.
        if (::bind(listener_.fd, any, sizeof address) != 0 || ::listen(listener_.fd, 0) != 0 ||
            ::getsockname(listener_.fd, any, &length) != 0 ||
            ::connect(filler_.fd, any, sizeof address) != 0) {
            // A fatal assertion cannot be used in a constructor, so this records the failure and
            // returns. The object still exists, with port_ left at 0.
            ADD_FAILURE() << "no full listener";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }

  private:
    // Opens its socket when made and closes it when destroyed, so both ends live exactly as long
    // as the FullListener, even when the constructor returned early.
    struct Descriptor {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ~Descriptor() { ::close(fd); }
    };
    Descriptor listener_;
    Descriptor filler_;
    std::uint16_t port_ = 0;
};

// Whether a connection to 127.0.0.1:port waits for its answer (SYN_SENT).
bool dialling(std::uint16_t port) {
    // Linux lists its IPv4 TCP sockets here, one per line. The table is read afresh on each call,
    // so a caller can poll until the state it wants shows up.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // The remote column is hexadecimal address, colon, port: 0100007F:1F90 gives "1F90", which
        // base 16 turns into 8080. Only the port is compared, not the address.
        const auto colon = remote.find(':');
        if (colon != std::string::npos && state == "02" &&
            std::stoul(remote.substr(colon + 1), nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}

// Googletest builds a new fixture for each test, so the browse list, the log and the hub port
// start afresh every time.
class DirectTest : public ::testing::Test {
  protected:
    // Tests may call browse.set before or after this, since the service gets a function to ask for
    // the list and not the list itself. Each test stops the service itself.
    Direct make() {
        return Direct::create(Identity{"Studio Mac", OBS_ID}, browse.fn(), std::nullopt,
                              lines.fn());
    }
    Browse browse;
    Lines lines;
    // The usual hub for pick. Tests in which the listing has to answer use a FakeListingServer's
    // hub instead.
    std::string hub = closed_port();
};

// The first settings carry a role as well as a camera, the second an empty camera. For both,
// choose must return nothing and leave no attempt thread behind.
TEST_F(DirectTest, ARoleOrNoCameraGivesNothing) {
    Direct direct = make();
    Settings by_role = pick("cam", hub);
    by_role.role = "main";
    EXPECT_FALSE(direct.choose(by_role, false));
    EXPECT_FALSE(direct.choose(pick("", hub), false));
    EXPECT_EQ(for_tests::thread_count(direct), 0u);
    direct.stop();
}

// The browse does list a phone, but under the id "other", so there is no address for "cam". That
// is not worth a log line either.
TEST_F(DirectTest, AnUnroutableCameraGivesNothing) {
    Direct direct = make();
    browse.set({at("P", "other", 1)});
    EXPECT_FALSE(direct.choose(pick("cam", hub), false));
    EXPECT_EQ(for_tests::thread_count(direct), 0u);
    EXPECT_TRUE(lines.all().empty());
    direct.stop();
}

// The phone is reachable and listed under the right id, so it is the listing's "live": true that
// rules out the direct way. The single request shows that one choice asks the listing once.
TEST_F(DirectTest, ACameraOrvantaHasLiveGivesNothing) {
    testing::FakeListingServer orvanta(testing::FakeListingServer::listing(
        R"({"cameras": [{"id": "cam", "name": "Left", "live": true}], "roles": []})"));
    PhoneSim phone({.name = "Left", .id = "cam"});
    browse.set({at("Left", "cam", phone.port())});
    Direct direct = make();
    EXPECT_FALSE(direct.choose(pick("cam", orvanta.hub()), false));
    EXPECT_EQ(for_tests::thread_count(direct), 0u);
    EXPECT_EQ(orvanta.requests().size(), 1u);
    direct.stop();
}

// The same set-up with "live": false. Only the choice is checked here; stop then ends the attempt
// at whatever point it has reached.
TEST_F(DirectTest, ACameraOrvantaHasButNotLiveIsPlayedDirectly) {
    testing::FakeListingServer orvanta(testing::FakeListingServer::listing(
        R"({"cameras": [{"id": "cam", "name": "Left", "live": false}], "roles": []})"));
    PhoneSim phone({.name = "Left", .id = "cam"});
    browse.set({at("Left", "cam", phone.port())});
    Direct direct = make();
    auto subscription = direct.choose(pick("cam", orvanta.hub()), false);
    ASSERT_TRUE(subscription);
    direct.stop();
}

// The browse says cam-a is at this address, but the phone there gives its id as cam-b.
TEST_F(DirectTest, AnotherCameraAtTheAddressIsRefusedOnceAndNotDialledAgain) {
    PhoneSim phone({.name = "Other Phone", .id = "cam-b"});
    browse.set({at("Phone A", "cam-a", phone.port())});
    Direct direct = make();
    auto subscription = direct.choose(pick("cam-a", hub), false);
    ASSERT_TRUE(subscription);
    EXPECT_TRUE(wait_ended(*subscription));
    // The attempt runs on its own thread, so the line is waited for before the whole log is
    // compared.
    ASSERT_TRUE(lines.wait(1));
    EXPECT_EQ(lines.all(), std::vector<std::string>{"cam-a: Other Phone answered in its place"});
    ASSERT_TRUE(phone.wait_answers(1, 2s));
    EXPECT_EQ(phone.answers(), std::vector<std::string>{"HTTP/1.1 503 Service Unavailable"});
    {
        // The block limits how long the registry stays locked: the lock is released before the
        // test goes back to calling the service.
        auto registry = for_tests::service(direct).registry().lock();
        const PhoneRegistry& known = *registry;
        ASSERT_EQ(known.elsewhere.size(), 1u);
        EXPECT_EQ(known.elsewhere[0].first, (AddressKey{LOOPBACK, phone.port()}));
        // The entry keeps the id that was looked for at this address, cam-a, and not cam-b, which
        // answered.
        EXPECT_EQ(known.elsewhere[0].second, "cam-a");
        EXPECT_TRUE(known.on_network.empty());
    }
    auto status = subscription->status();
    ASSERT_TRUE(std::holds_alternative<DirectStatus::Ended>(status));
    EXPECT_EQ(std::get<DirectStatus::Ended>(status).reason, nullptr);
    subscription.reset();
    // Not dialled again while the browse still lists it there.
    EXPECT_FALSE(direct.choose(pick("cam-a", hub), false));
    EXPECT_TRUE(direct.phones().empty());
    EXPECT_EQ(phone.connections(), 1);
    // Once the browse stops reporting it, it is forgotten.
    browse.set({});
    // This call is more than a check. It gives the service a chance to see the list without the
    // phone; without it, the two set calls would look like an unbroken listing and the address
    // would stay ruled out.
    EXPECT_TRUE(direct.phones().empty());
    browse.set({at("Phone A", "cam-a", phone.port())});
    EXPECT_EQ(direct.phones(), (std::vector<Phone>{{"cam-a", "Phone A"}}));
    direct.stop();
    EXPECT_EQ(lines.all().size(), 1u);
}

TEST_F(DirectTest, TheSameFailureIsLoggedOnceUntilAStreamBegins) {
    std::uint16_t port;
    {
        auto listener = camera_protocol::Listener::tcp_loopback().value();
        // Only the number outlives the block. With the listener gone, dialling the port is
        // refused, which gives the "Connection refused" in the expected line.
        port = listener.port();
    }
    browse.set({at("Phone", "cam", port)});
    Direct direct = make();
    const std::string line =
        "cam: not answering at 127.0.0.1:" + std::to_string(port) + ": Connection refused";
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto subscription = direct.choose(pick("cam", hub), false);
        ASSERT_TRUE(subscription);
        EXPECT_TRUE(wait_ended(*subscription));
        // The end of the feed and its removal from the service are separate steps. Waiting for the
        // removal makes the next round start a new attempt and not meet the old feed.
        EXPECT_TRUE(eventually([&] { return !for_tests::feed(direct, "cam"); }));
    }
    EXPECT_EQ(lines.all(), std::vector<std::string>{line});
    EXPECT_EQ(for_tests::last_logged(direct, "cam"), line);
    // A stream began: the same failure is logged again.
    for_tests::service(direct).served("cam", "Phone", false);
    EXPECT_FALSE(for_tests::last_logged(direct, "cam"));
    {
        auto subscription = direct.choose(pick("cam", hub), false);
        ASSERT_TRUE(subscription);
        EXPECT_TRUE(wait_ended(*subscription));
    }
    ASSERT_TRUE(lines.wait(3));
    EXPECT_EQ(lines.all(),
              (std::vector<std::string>{line, "cam: direct from Phone over Wi-Fi", line}));
    direct.stop();
}

// The last argument picks the wording: true is USB, false is Wi-Fi. No phone is needed, and the
// second call is logged although the camera is the same.
TEST_F(DirectTest, ServedNamesTheWay) {
    Direct direct = make();
    for_tests::service(direct).served("cam", "Phone", true);
    for_tests::service(direct).served("cam", "Phone", false);
    EXPECT_EQ(lines.all(), (std::vector<std::string>{"cam: direct from Phone over USB",
                                                     "cam: direct from Phone over Wi-Fi"}));
    direct.stop();
}

TEST_F(DirectTest, TwoSourcesShareOneFeedAndOneAttempt) {
    PhoneSim phone({.name = "Phone A", .id = "cam"});
    browse.set({at("Phone A", "cam", phone.port())});
    Direct direct = make();
    auto first = direct.choose(pick("cam", hub), false);
    ASSERT_TRUE(first);
    auto second = direct.choose(pick("cam", hub), true);
    ASSERT_TRUE(second);
    // Comparing the pointers shows that both subscriptions read from the very same feed, not from
    // two feeds of one camera.
    EXPECT_EQ(for_tests::feed(*first).get(), for_tests::feed(*second).get());
    EXPECT_EQ(for_tests::thread_count(direct), 1u);
    EXPECT_EQ(for_tests::feed(*first)->subscriber_count(), 2u);
    // Admitted over Wi-Fi: the status names the phone.
    ASSERT_TRUE(eventually(
        [&] { return std::holds_alternative<DirectStatus::Admitted>(first->status()); }));
    EXPECT_EQ(*std::get<DirectStatus::Admitted>(first->status()).name, "Phone A");
    ASSERT_TRUE(phone.wait_answers(1, 2s));
    EXPECT_EQ(phone.answers(), std::vector<std::string>{"HTTP/1.1 101 Switching Protocols"});
    {
        auto registry = for_tests::service(direct).registry().lock();
        EXPECT_EQ(registry->on_network.at("cam").get(), for_tests::feed(*first).get());
    }
    EXPECT_EQ(phone.connections(), 1);
    // Dropping one leaves the phone connected.
    auto feed = for_tests::feed(*first);
    first.reset();
    // That nothing happens cannot be waited for, so this leaves a wrongly sent close some time to
    // show itself.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(feed->closed());
    EXPECT_TRUE(phone.closes().empty());
    // Dropping the second closes the phone's connection with a normal close.
    second.reset();
    // Closed is expected as soon as the last subscription goes, while ended is polled for below,
    // because the attempt's thread has yet to wind up.
    EXPECT_TRUE(feed->closed());
    EXPECT_FALSE(for_tests::feed(direct, "cam"));
    ASSERT_TRUE(phone.wait_closes(1, 2s));
    // 1000 is the WebSocket status code for a normal closure.
    EXPECT_EQ(phone.closes(), std::vector<int>{1000});
    EXPECT_TRUE(eventually([&] { return feed->ended(); }));
    // The lock is taken anew for each poll and released when the lambda returns, so the attempt
    // can get at the registry in between.
    EXPECT_TRUE(eventually([&] {
        auto registry = for_tests::service(direct).registry().lock();
        return registry->on_network.empty();
    }));
    direct.stop();
    // A closed feed ends quietly.
    EXPECT_TRUE(lines.all().empty());
    EXPECT_EQ(phone.connections(), 1);
}

TEST_F(DirectTest, AStreamingPhoneReachesTheSubscriber) {
    PhoneSim phone({.name = "Phone A", .id = "cam", .stream = true});
    browse.set({at("Phone A", "cam", phone.port())});
    Direct direct = make();
    auto subscription = direct.choose(pick("cam", hub), false);
    ASSERT_TRUE(subscription);
    std::vector<SharedBytes> got;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // A call to next can come back with neither a message nor an end, so the loop goes on until it
    // has two messages or five seconds have passed.
    while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        auto next = subscription->next(100'000);
        ASSERT_FALSE(next.ended);
        if (next.message) {
            got.push_back(*next.message);
        }
    }
    ASSERT_EQ(got.size(), 2u);
    // The first byte of a message gives its type. The order is checked too: the configuration has
    // to arrive before the first frame.
    EXPECT_EQ((*got[0])[0], 2); // StreamConfig
    EXPECT_EQ((*got[1])[0], 3); // Frame
    EXPECT_TRUE(std::holds_alternative<DirectStatus::Streaming>(subscription->status()));
    ASSERT_TRUE(lines.wait(1));
    EXPECT_EQ(lines.all(), std::vector<std::string>{"cam: direct from Phone A over Wi-Fi"});
    // Stopping the service closes the phone's connection normally and joins
    // the attempt.
    direct.stop();
    EXPECT_EQ(for_tests::thread_count(direct), 0u);
    ASSERT_TRUE(phone.wait_closes(1, 2s));
    EXPECT_EQ(phone.closes(), std::vector<int>{1000});
    EXPECT_TRUE(for_tests::feed(*subscription)->ended());
    EXPECT_TRUE(for_tests::feed(*subscription)->closed());
    // After stop, nothing more is chosen.
    EXPECT_FALSE(direct.choose(pick("cam", hub), false));
}

TEST_F(DirectTest, StopJoinsAnAttemptStillWaitingForTheRequest) {
    PhoneSim phone({.silent = true});
    browse.set({at("Phone", "cam", phone.port())});
    Direct direct = make();
    auto subscription = direct.choose(pick("cam", hub), false);
    ASSERT_TRUE(subscription);
    // Makes sure the attempt has connected before the stop, so that it is the wait for the request
    // that gets interrupted.
    ASSERT_TRUE(phone.wait_connections(1, 2s));
    auto start = std::chrono::steady_clock::now();
    direct.stop();
    // The phone never sends its request, so a stop that returns this soon must have broken the
    // wait itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(for_tests::thread_count(direct), 0u);
    EXPECT_TRUE(for_tests::feed(*subscription)->ended());
    // The read broken by the stop is no failure of the phone's.
    EXPECT_EQ(lines.all(), std::vector<std::string>{});
}

TEST_F(DirectTest, AnAttemptWhoseFeedIsClosedBeforeThePhoneAnswersEndsQuietly) {
    enum class Waiting { for_the_connection, for_the_request };
    enum class Closed { by_the_last_subscription, by_stop };
    struct Case {
        Waiting waiting;
        Closed closed;
    };
    // All four pairings of where the attempt is waiting and what closes its feed. A trace of
    // "waiting 0, closed 1" means waiting for the connection, closed by stop.
    for (const Case c : {Case{Waiting::for_the_connection, Closed::by_the_last_subscription},
                         Case{Waiting::for_the_connection, Closed::by_stop},
                         Case{Waiting::for_the_request, Closed::by_the_last_subscription},
                         Case{Waiting::for_the_request, Closed::by_stop}}) {
        SCOPED_TRACE(::testing::Message() << "waiting " << static_cast<int>(c.waiting)
                                          << ", closed " << static_cast<int>(c.closed));
        // Each case gets its own log, so a line from one cannot show up in the next. This is also
        // why the service is built here and not by make().
        Lines logged;
        FullListener unanswering;
        PhoneSim silent({.silent = true});
        const bool connecting = c.waiting == Waiting::for_the_connection;
        const std::uint16_t port = connecting ? unanswering.port() : silent.port();
        browse.set({at("Phone", "cam", port)});
        Direct direct =
            Direct::create(Identity{"Studio Mac", OBS_ID}, browse.fn(), std::nullopt, logged.fn());
        auto subscription = direct.choose(pick("cam", hub), false);
        ASSERT_TRUE(subscription);
        if (connecting) {
            // Nothing accepts this connection, so no phone can report it. The kernel's table is
            // the only sign that the attempt is under way.
            ASSERT_TRUE(eventually([&] { return dialling(port); }, 2s));
        } else {
            ASSERT_TRUE(silent.wait_connections(1, 2s));
        }
        std::shared_ptr<Feed> feed = for_tests::feed(*subscription);
        // In these cases the feed is already closed when stop runs, and stop only has to join the
        // attempt. In the others the subscription is still held, so the closing falls to stop.
        if (c.closed == Closed::by_the_last_subscription) {
            subscription.reset();
            EXPECT_TRUE(feed->closed());
        }
        direct.stop();
        EXPECT_EQ(for_tests::thread_count(direct), 0u);
        EXPECT_TRUE(feed->ended());
        EXPECT_EQ(logged.all(), std::vector<std::string>{});
        EXPECT_FALSE(for_tests::last_logged(direct, "cam"));
    }
}

// The phone is set up with neither name nor id. The log line therefore starts with "cam", the id
// from the browse.
TEST_F(DirectTest, APhoneThatNamesNoCameraIsRefused) {
    PhoneSim phone({});
    browse.set({at("Phone", "cam", phone.port())});
    Direct direct = make();
    auto subscription = direct.choose(pick("cam", hub), false);
    ASSERT_TRUE(subscription);
    EXPECT_TRUE(wait_ended(*subscription));
    ASSERT_TRUE(lines.wait(1));
    EXPECT_EQ(lines.all(), std::vector<std::string>{"cam: the phone's app named no camera"});
    direct.stop();
}

TEST_F(DirectTest, AnEndedFeedIsReplacedByTheNextChoice) {
    std::uint16_t port;
    {
        auto listener = camera_protocol::Listener::tcp_loopback().value();
        port = listener.port();
    }
    browse.set({at("Phone", "cam", port)});
    Direct direct = make();
    auto first = direct.choose(pick("cam", hub), false);
    ASSERT_TRUE(first);
    EXPECT_TRUE(wait_ended(*first));
    // Until the service has let go of the ended feed, a new choice could still meet it.
    EXPECT_TRUE(eventually([&] { return !for_tests::feed(direct, "cam"); }));
    // The ended feed's subscription is still held; a new choice starts anew.
    auto second = direct.choose(pick("cam", hub), false);
    ASSERT_TRUE(second);
    // Both subscriptions are still held, so both feeds exist and differing pointers really mean
    // different feeds.
    EXPECT_NE(for_tests::feed(*first).get(), for_tests::feed(*second).get());
    EXPECT_TRUE(wait_ended(*second));
    // Finished attempt threads are joined by later choices.
    EXPECT_LE(for_tests::thread_count(direct), 2u);
    first.reset();
    second.reset();
    direct.stop();
    EXPECT_EQ(for_tests::thread_count(direct), 0u);
}

// The service behind direct_service belongs to the whole process. The first expectation holds only
// if nothing has used it earlier in the same run; the DirectTest cases build their own Direct and
// leave it alone.
TEST(DirectCell, StopWithoutUseDoesNotCreateTheService) {
    EXPECT_FALSE(for_tests::direct_initialised());
    stop_direct();
    EXPECT_FALSE(for_tests::direct_initialised());
    int made = 0;
    for_tests::set_direct_factory([&]() -> std::optional<Direct> {
        ++made;
        return Direct::create(
            Identity{"Studio", OBS_ID}, [] { return std::vector<BrowsedPhone>{}; }, std::nullopt,
            [](const std::string&) {});
    });
    auto service = direct_service();
    ASSERT_TRUE(service);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(direct_service());
    EXPECT_EQ(made, 1);
    stop_direct();
    // The handle obtained earlier sees the stop, so stop_direct acts on the shared service and not
    // on a separate copy.
    EXPECT_TRUE(for_tests::service(*service).stopped());
    EXPECT_FALSE(service->choose(pick("cam", "127.0.0.1:1"), false));
}

// Making the service reads the identity file; while one caller makes it, the
// others (the properties view, a source's destroy, the module's unload) are
// not held behind it: a stop returns at once and a second user waits for the
// same service.
TEST(DirectCell, MakingTheServiceHoldsNothingTheOthersNeed) {
    // Drops the service the previous test left behind; otherwise the factory set below would not
    // be called.
    for_tests::forget_direct_for_tests();
    // `entered` tells the test that the factory is running, and `release` lets the factory finish.
    // Between the two, the service is held half made.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int made = 0;
    for_tests::set_direct_factory([&]() -> std::optional<Direct> {
        ++made;
        // A promise can be set only once and throws the second time, so a second run of the
        // factory would not go unnoticed.
        entered.set_value();
        // Bounded, so that a stop held behind this cannot wait forever.
        released.wait_for(20s);
        return Direct::create(
            Identity{"Studio", OBS_ID}, [] { return std::vector<BrowsedPhone>{}; }, std::nullopt,
            [](const std::string&) {});
    });
    // launch::async forces a real thread. A deferred call would not run before get, and the wait
    // for `entered` would time out.
    auto first = std::async(std::launch::async, [] { return direct_service(); });
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    auto stop = std::async(std::launch::async, [] { stop_direct(); });
    // Only stored here and checked after the release, so the factory is let go whatever the
    // outcome.
    const bool stop_returned = stop.wait_for(20s) == std::future_status::ready;
    auto second = std::async(std::launch::async, [] { return direct_service(); });
    release.set_value();
    EXPECT_TRUE(stop_returned) << "the stop waited for the service to be made";
    stop.get();
    std::optional<Direct> service = first.get();
    std::optional<Direct> again = second.get();
    ASSERT_TRUE(service);
    ASSERT_TRUE(again);
    EXPECT_EQ(made, 1);
    // The two callers hold separate Direct objects, so the services behind them are compared by
    // address.
    EXPECT_EQ(&for_tests::service(*service), &for_tests::service(*again));
    // The stop that came while it was made is not lost.
    EXPECT_TRUE(for_tests::service(*service).stopped());
    // Leaves no stopped service behind for whatever runs next in this process.
    for_tests::forget_direct_for_tests();
}

} // namespace
} // namespace obs_camera_plugin::direct
