// Phones on a cable: the direct service's cable follower against usbmux-sim's
// multiplexer and phone-sim's phones on 127.0.0.1, and the Cable record alone.
#include "base/lib.hpp"
#include "camera/settings.hpp"
#include "direct/cable.hpp"
#include "direct/direct.hpp"
#include "direct/testing.hpp"
#include "eventually.hpp"
#include "fixed_browse.hpp"
#include "log_lines.hpp"
#include "multiplexer_sim.hpp"
#include "phone_sim.hpp"
#include "temp_folder.hpp"
#include "upgrade.hpp"

#include "camera_protocol/usbmux.hpp"
#include "framing.hpp"
#include "plist_text.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace obs_camera_plugin::direct {
namespace {

using namespace std::chrono_literals;
using camera_protocol::Socket;
using camera_protocol::ws::CameraIdentity;
using testing::eventually;
using Mux = testing::MultiplexerSim;
using Browse = testing::FixedBrowse;
using Lines = testing::LogLines;
using PhoneSim = testing::PhoneSim;

constexpr std::uint32_t LOOPBACK = 0x7f000001;
const std::string OBS_ID = "0123456789abcdef0123456789abcdef";
// The answer a phone gets when its connection is read for an identity but no feed takes it. Tests
// that read the raw socket append the two line ends that close the header block.
const std::string UNAVAILABLE = "HTTP/1.1 503 Service Unavailable";

// A port on 127.0.0.1 nothing listens on: a phone whose camera app is not running.
std::uint16_t closed_port() {
    // Binding picks a port that was free, and the listener is destroyed on return, so only the
    // number is left and a dial to it is refused.
    auto listener = camera_protocol::Listener::tcp_loopback().value();
    return listener.port();
}

Settings pick(const std::string& camera) {
    Settings settings;
    settings.hub = "127.0.0.1:1"; // nothing listens: Orvanta's listing is ignored
    settings.camera = camera;
    return settings;
}

// Waits for `count` messages on the subscription; false when it ends first.
bool receives(Subscription& subscription, std::size_t count) {
    // One deadline covers the whole count, not each message. A next that gives neither a message
    // nor an end adds nothing and the loop goes round, so running out of time also returns false.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    std::size_t got = 0;
    while (got < count && std::chrono::steady_clock::now() < deadline) {
        auto next = subscription.next(100'000);
        if (next.ended) {
            return false;
        }
        got += next.message ? 1 : 0;
    }
    return got == count;
}

// Each test holds its Direct as a local, so it is destroyed before the multiplexer, the browse
// list and the log lines its callbacks came from.
class CableTest : public ::testing::Test {
  protected:
    Direct make() {
        // Reads the multiplexer pointer, so it must be set first; started() builds it just before
        // calling this.
        return Direct::create(Identity{"Studio Mac", OBS_ID}, browse.fn(), mux->open(), lines.fn());
    }
    // Starts the multiplexer with `phones` (all unplugged), then the follower,
    // and waits until it listens.
    Direct started(std::vector<usbmux_sim::PhoneSetup> phones = {}) {
        mux = std::make_unique<Mux>(std::move(phones));
        Direct direct = make();
        direct.look();
        // Waiting here makes one Listen the baseline: a test that loses the multiplexer can then
        // wait for the count to reach 2.
        EXPECT_TRUE(eventually([&] { return mux->listens() == 1; }));
        return direct;
    }
    std::optional<CameraIdentity> on_cable(Direct& direct, std::uint64_t device) {
        // The lock is held until the entry has been copied out, so callers compare their own copy.
        // No value means the device has no entry, which differs from an entry whose name and id
        // are empty.
        auto registry = for_tests::service(direct).registry().lock();
        const auto& cable = registry->cable;
        auto entry = cable.find(device);
        return entry == cable.end() ? std::nullopt : std::optional(entry->second);
    }

    std::unique_ptr<Mux> mux;
    Browse browse;
    Lines lines;
};

TEST_F(CableTest, APhoneWhoseAppIsNotRunningIsDialledEverySecondAndLoggedOnce) {
    Direct direct = started({Mux::phone(5, "F2LXK0Q1", closed_port())});
    EXPECT_TRUE(for_tests::following_cable(direct));
    mux->plug(5);
    // Three dials span two waits of a second each, hence the limit of 10 s. The check below allows
    // 200 ms less than the full 2 s between the first and the third.
    ASSERT_TRUE(eventually([&] { return mux->connects(5).size() >= 3; }, 10s));
    auto times = mux->connects(5);
    // Not more often than once a second.
    EXPECT_GE(times[2] - times[0], 1800ms);
    // At least three dials have failed by now, yet the line about the app appears once: a repeat
    // of the same result is not logged.
    EXPECT_EQ(lines.all(),
              (std::vector<std::string>{"USB: iPhone F2LXK0Q1 plugged in",
                                        "USB: iPhone F2LXK0Q1: the camera app is not running"}));
    // The port asked of the multiplexer is fixed, while closed_port() gives a number that varies
    // from run to run; the simulated multiplexer joins the two.
    EXPECT_EQ(mux->ports().front(), 61495u);
    // Being plugged in is not enough to be listed: the phone has never sent an upgrade request, so
    // no identity is known for it.
    EXPECT_TRUE(direct.phones().empty());
    EXPECT_FALSE(on_cable(direct, 5));
    direct.stop();
    EXPECT_FALSE(for_tests::following_cable(direct));
}

TEST_F(CableTest, APhoneWhoseAppAnswersIsListedAndUnpluggingRemovesIt) {
    PhoneSim phone({.name = "Left Phone", .id = "cam-7"});
    Direct direct = started({Mux::phone(5, "SERIAL5", phone.port())});
    mux->plug(5);
    // No feed plays the camera over Wi-Fi: the phone is turned away, but known.
    ASSERT_TRUE(phone.wait_answers(1, 5s));
    EXPECT_EQ(phone.answers(), std::vector<std::string>{UNAVAILABLE});
    // The answer reaching the phone and the listing are seen from different threads, so the
    // listing gets its own wait.
    ASSERT_TRUE(eventually([&] { return !direct.phones().empty(); }));
    EXPECT_EQ(direct.phones(), (std::vector<Phone>{{"cam-7", "Left Phone"}}));
    EXPECT_EQ(on_cable(direct, 5), (CameraIdentity{"Left Phone", "cam-7"}));
    // Identified: not dialled again.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(mux->connects(5).size(), 1u);
    mux->unplug(5);
    ASSERT_TRUE(eventually([&] { return direct.phones().empty(); }, 1s));
    EXPECT_FALSE(on_cable(direct, 5));
    EXPECT_TRUE(eventually([&] { return lines.all().size() == 2; }));
    EXPECT_EQ(lines.all(), (std::vector<std::string>{"USB: iPhone SERIAL5 plugged in",
                                                     "USB: iPhone SERIAL5 unplugged"}));
    direct.stop();
}

TEST_F(CableTest, APhoneReportedAgainUnderItsDeviceIdReplacesTheEarlierOne) {
    Direct direct = started({Mux::phone(7, "FIRST7", closed_port())});
    mux->plug(7);
    ASSERT_TRUE(
        eventually([&] { return lines.has("USB: iPhone FIRST7: the camera app is not running"); }));
    // The same device id, another serial, without an unplug in between.
    mux->announce(7, "SECOND7");
    ASSERT_TRUE(eventually(
        [&] { return lines.has("USB: iPhone SECOND7: the camera app is not running"); }));
    // The unplug names only the device id, so the serial in the log line shows which phone the
    // follower now keeps under 7.
    mux->unplug(7);
    ASSERT_TRUE(eventually([&] { return lines.has("USB: iPhone SECOND7 unplugged"); }));
    // The earlier phone's dial thread ended when it was replaced: it says
    // nothing more, and one dial thread is left until the unplug.
    EXPECT_EQ(lines.all(), (std::vector<std::string>{
                               "USB: iPhone FIRST7 plugged in",
                               "USB: iPhone FIRST7: the camera app is not running",
                               "USB: iPhone SECOND7 plugged in",
                               "USB: iPhone SECOND7: the camera app is not running",
                               "USB: iPhone SECOND7 unplugged",
                           }));
    direct.stop();
}

TEST_F(CableTest, ACameraKnownOnTheCableIsPlayedOverIt) {
    PhoneSim phone({.name = "Left Phone", .id = "cam-7", .stream = true});
    Direct direct = started({Mux::phone(5, "SERIAL5", phone.port())});
    mux->plug(5);
    // The choice is made only once the cable entry exists, so the first dial has already been
    // turned away and the feed has to dial again. That is why the phone gives two answers below,
    // 503 and then 101.
    ASSERT_TRUE(eventually([&] { return on_cable(direct, 5).has_value(); }));
    auto subscription = direct.choose(pick("cam-7"), false);
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(receives(*subscription, 2)); // StreamConfig and a key frame
    EXPECT_TRUE(std::holds_alternative<DirectStatus::Streaming>(subscription->status()));
    EXPECT_EQ(phone.answers(),
              (std::vector<std::string>{UNAVAILABLE, "HTTP/1.1 101 Switching Protocols"}));
    EXPECT_TRUE(lines.has("cam-7: direct from Left Phone over USB"));
    direct.stop();
    ASSERT_TRUE(phone.wait_closes(1, 2s));
    // 1000 is the WebSocket code for a normal closure: stopping says goodbye to the phone instead
    // of just dropping the connection.
    EXPECT_EQ(phone.closes(), std::vector<int>{1000});
}

TEST_F(CableTest, ACableAttemptThatCannotReachTheAppSaysWhy) {
    // Held in an optional so that the phone can be destroyed in the middle of the test while the
    // multiplexer keeps its port number.
    std::optional<PhoneSim> phone;
    phone.emplace(PhoneSim::Options{.name = "Left Phone", .id = "cam-7"});
    Direct direct = started({Mux::phone(5, "SERIAL5", phone->port())});
    mux->plug(5);
    ASSERT_TRUE(eventually([&] { return on_cable(direct, 5).has_value(); }));
    // The camera app quits: nothing listens on its port any more.
    phone.reset();
    // The phone is still plugged in and its identity still on record, so the choice leads to a
    // cable attempt, which now finds a closed port.
    auto subscription = direct.choose(pick("cam-7"), false);
    ASSERT_TRUE(subscription);
    const std::string line = "cam-7: not answering on the cable: nothing listens on that port on "
                             "the phone";
    EXPECT_TRUE(eventually([&] { return lines.has(line); }));
    direct.stop();
}

TEST_F(CableTest, ACablePhoneTakesOverACameraPlayingOverWiFi) {
    PhoneSim wifi({.name = "Left Phone", .id = "cam-7", .stream = true});
    // Both simulated phones carry the id cam-7, which is what lets the cable connection be matched
    // to the camera already playing.
    PhoneSim cable({.name = "Left Phone", .id = "cam-7", .stream = true});
    browse.set({BrowsedPhone{"Left Phone", "cam-7", ipv4_address(LOOPBACK, wifi.port())}});
    Direct direct = started({Mux::phone(5, "SERIAL5", cable.port())});
    // Nothing is plugged in yet, so the browsed Wi-Fi address is the only way to reach the camera
    // and the stream must begin there.
    auto subscription = direct.choose(pick("cam-7"), false);
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(receives(*subscription, 2));
    ASSERT_TRUE(eventually([&] { return lines.has("cam-7: direct from Left Phone over Wi-Fi"); }));
    mux->plug(5);
    // The Wi-Fi connection ends normally and the stream goes on over the cable.
    ASSERT_TRUE(wifi.wait_closes(1, 5s));
    EXPECT_EQ(wifi.closes(), std::vector<int>{1000});
    ASSERT_TRUE(cable.wait_answers(1, 5s));
    EXPECT_EQ(cable.answers(), std::vector<std::string>{"HTTP/1.1 101 Switching Protocols"});
    // These two messages arrive on the same subscription as before: the takeover happens beneath
    // the subscriber, which neither ends nor has to choose again.
    ASSERT_TRUE(receives(*subscription, 2));
    EXPECT_TRUE(eventually([&] { return lines.has("cam-7: direct from Left Phone over USB"); }));
    {
        // The braces release the registry lock before the calls that follow, stop() among them.
        auto registry = for_tests::service(direct).registry().lock();
        EXPECT_TRUE(registry->on_network.empty());
    }
    // The connection that identified the phone is itself handed to the feed, so no second dial is
    // needed. A camera chosen after it was identified takes two.
    EXPECT_EQ(mux->connects(5).size(), 1u);
    direct.stop();
    ASSERT_TRUE(cable.wait_closes(1, 2s));
    EXPECT_EQ(cable.closes(), std::vector<int>{1000});
}

TEST_F(CableTest, APhoneOnTheNetworkIsIgnored) {
    Direct direct = started(
        {Mux::phone(9, "WIFI9", closed_port(), "Network"), Mux::phone(10, "USB10", closed_port())});
    // The network phone is plugged in first, so once the USB phone has been logged and dialled,
    // the missing lines and dials for device 9 mean it was passed over, not that its report is
    // still to come.
    mux->plug(9);
    mux->plug(10);
    ASSERT_TRUE(eventually([&] { return lines.has("USB: iPhone USB10 plugged in"); }));
    ASSERT_TRUE(eventually([&] { return mux->connects(10).size() == 1; }));
    EXPECT_TRUE(mux->connects(9).empty());
    for (const std::string& line : lines.all()) {
        EXPECT_EQ(line.find("WIFI9"), std::string::npos) << line;
    }
    direct.stop();
}

TEST_F(CableTest, StopEndsTheFollowerWaitingForAnEvent) {
    Direct direct = started({Mux::phone(5, "SERIAL5", closed_port())});
    mux->plug(5);
    // Waiting for the dial means stop() has to end a phone that is being followed as well as the
    // open Listen.
    ASSERT_TRUE(eventually([&] { return mux->connects(5).size() == 1; }));
    auto start = std::chrono::steady_clock::now();
    direct.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(for_tests::following_cable(direct));
    EXPECT_TRUE(eventually([&] { return mux->listens_ended() == 1; }));
    // A stopped follower logs no failure of its own ending.
    for (const std::string& line : lines.all()) {
        EXPECT_FALSE(line.starts_with("USB: Apple's USB service")) << line;
    }
    // Nothing is started again.
    const int opens = mux->opens();
    direct.look();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(mux->opens(), opens);
}

TEST_F(CableTest, ALostMultiplexerForgetsThePhonesAndIsListenedToAgain) {
    PhoneSim phone({.name = "Left Phone", .id = "cam-7"});
    Direct direct = started({Mux::phone(5, "SERIAL5", phone.port())});
    mux->plug(5);
    ASSERT_TRUE(eventually([&] { return !direct.phones().empty(); }));
    mux->hang_up();
    // No unplug was reported; losing the Listen connection alone empties the list, since nobody
    // could tell of an unplug any more.
    ASSERT_TRUE(eventually([&] { return direct.phones().empty(); }, 1s));
    // The phones are forgotten just before the failure is logged.
    EXPECT_TRUE(eventually(
        [&] { return lines.has("USB: Apple's USB service: failed to fill whole buffer"); }, 1s));
    ASSERT_TRUE(eventually([&] { return mux->listens() == 2; }, 5s));
    // The new Listen is told of the phone still plugged in.
    ASSERT_TRUE(eventually([&] { return !direct.phones().empty(); }));
    // One dial before the loss and one after it: the identity was forgotten with the phone, so the
    // phone has to be asked again.
    EXPECT_EQ(mux->connects(5).size(), 2u);
    direct.stop();
}

TEST_F(CableTest, AMissingMultiplexerIsLoggedOnce) {
    // Atomic because the open function counts on the follower's thread while the test reads here.
    // It is declared before the Direct, so it outlives the callback that refers to it.
    std::atomic<int> opens{0};
    testing::TempFolder folder;
    const std::string nowhere = folder.file("usbmuxd-absent");
    Direct direct = Direct::create(Identity{"Studio Mac", OBS_ID}, browse.fn(),
                                   OpenFn([&](const camera_protocol::Cancelled&) {
                                       ++opens;
                                       return Socket::connect_unix(nowhere);
                                   }),
                                   lines.fn());
    direct.look();
    // Two opens prove that the failure is tried again; the single line expected below then shows
    // that the same error is not logged twice.
    ASSERT_TRUE(eventually([&] { return opens.load() >= 2; }, 5s));
    direct.stop();
    EXPECT_EQ(lines.all(),
              std::vector<std::string>{"USB: Apple's USB service: No such file or directory"});
}

// --- a multiplexer that attaches many phones and answers no dial ------------------

// Played by the test on a Unix socket: it answers Listen, reports the events
// it is given, and takes every later connection (a dial) without answering.
class StalledMultiplexer {
  public:
    StalledMultiplexer()
        : listener_(camera_protocol::Listener::unix_path(folder_.file("mux")).value()) {
        // Started in the constructor's body, when every member is already built, since serve()
        // uses them from its first turn.
        serving_ = std::thread([this] { serve(); });
    }
    ~StalledMultiplexer() {
        // serve() sees the flag after an accept wait of at most 10 ms. The join must follow,
        // because destroying a joinable std::thread ends the program.
        stop_ = true;
        serving_.join();
    }
    OpenFn open() {
        // The function keeps a pointer to this object, so the multiplexer must be declared before
        // the Direct that uses it and outlive it.
        return [this](const camera_protocol::Cancelled& cancelled) {
            return Socket::connect_unix(listener_.path(), std::chrono::seconds(2), cancelled);
        };
    }
    void report(const std::string& document) {
        // Only queues the document. The serving thread sends it on a later turn, in the order
        // reported, so the caller never waits on the socket.
        std::lock_guard guard(lock_);
        events_.push_back(document);
    }
    std::size_t dials() {
        // Counts every dial ever taken, including those of phones replaced since, so it can pass
        // the number of phones being dialled.
        std::lock_guard guard(lock_);
        return dials_.size();
    }

  private:
    void serve() {
        std::optional<Socket> listen;
        while (!stop_) {
            if (auto accepted = listener_.accept(std::chrono::milliseconds(10))) {
                // The first connection is taken to be the follower's Listen; its request is read
                // but not examined before result 0 is sent.
                if (!listen) {
                    listen = std::move(accepted).value();
                    ASSERT_TRUE(listen->set_read_timeout(camera_protocol::Duration(2s)));
                    ASSERT_TRUE(camera_protocol::usbmux::read(*listen));
                    ASSERT_TRUE(usbmux_sim::send_document(*listen, usbmux_sim::result_document(0)));
                } else {
                    std::lock_guard guard(lock_);
                    // Keeping the socket holds the connection open. If it were dropped, the
                    // dialler would see it close and stop waiting, and the test needs dials that
                    // stay stuck.
                    dials_.push_back(std::move(accepted).value());
                }
            }
            std::vector<std::string> events;
            {
                std::lock_guard guard(lock_);
                // The swap takes the whole queue in one step, so the sends below run without the
                // lock and report() is not held up by them.
                events.swap(events_);
            }
            for (const std::string& event : events) {
                ASSERT_TRUE(listen && usbmux_sim::send_document(*listen, event));
            }
        }
    }

    // Declared before the listener because members are built in this order and the listener's path
    // lies inside the folder.
    testing::TempFolder folder_{"brannovale-stalled-mux"};
    camera_protocol::Listener listener_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> events_;
    std::vector<Socket> dials_;
    std::thread serving_;
};

std::size_t threads_named(const std::string& name) {
    std::size_t count = 0;
    // Linux lists each thread of the process as a directory here, with its name in comm. The
    // kernel keeps at most 15 characters of a name, and "camera-usb-dial" is exactly 15. A thread
    // that ends during the walk leaves an empty line and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        count += line == name ? 1 : 0;
    }
    return count;
}

TEST(CableFlood, OneDialThreadPerPhoneAtMostThirtyTwoAndStopBreaksTheirWaits) {
    StalledMultiplexer mux;
    Lines lines;
    Browse browse;
    Direct direct =
        Direct::create(Identity{"Studio Mac", OBS_ID}, browse.fn(), mux.open(), lines.fn());
    direct.look();
    // The same phone reported again and again, then many phones.
    for (int i = 0; i < 100; ++i) {
        mux.report(usbmux_sim::attached_document(1, "SERIAL1", "USB"));
    }
    // Devices 2 to 60 join device 1, which makes 60 phones. The first 32 fill the limit, so device
    // 33 is the first refused and its serial is the one named in the log line.
    for (std::uint64_t device = 2; device <= 60; ++device) {
        mux.report(usbmux_sim::attached_document(device, "SERIAL" + std::to_string(device), "USB"));
    }
    const std::string full = "USB: more than 32 phones are plugged in; iPhone SERIAL33 and later "
                             "ones are not dialled";
    // At least, not exactly, 32 dials: replaced reports of phone 1 may have dialled too before
    // their threads ended.
    ASSERT_TRUE(eventually([&] { return lines.has(full); }, 5s) &&
                eventually([&] { return mux.dials() >= camera_protocol::usbmux::MAX_PHONES; }, 5s));
    // Each report of phone 1 replaced the one before, whose dial thread ends
    // although its dial was never answered; every other dial waits for an
    // answer that never comes, and none more start.
    ASSERT_TRUE(eventually(
        [&] { return threads_named("camera-usb-dial") == camera_protocol::usbmux::MAX_PHONES; },
        5s));
    // Gives a thread started late the time to show up, so that the count of 32 is seen to hold and
    // not just to be passed through.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(threads_named("camera-usb-dial"), camera_protocol::usbmux::MAX_PHONES);
    const std::vector<std::string> logged = lines.all();
    // 28 phones are over the limit, 33 to 60, but the warning appears once.
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) {
                                return line.find("phones are plugged in") != std::string::npos;
                            }),
              1);
    // Each repeated report counts as a new phone under the same device id, so each is logged
    // although the serial never changes.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "USB: iPhone SERIAL1 plugged in"), 100);

    auto start = std::chrono::steady_clock::now();
    direct.stop();
    auto took = std::chrono::steady_clock::now() - start;
    std::cout << "stop with " << camera_protocol::usbmux::MAX_PHONES << " dials waiting took "
              << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
    // The answer limit is seconds; a stop breaks the waits at once.
    EXPECT_LT(took, 500ms);
    // Checked without waiting: the dial threads must be gone by the time stop() returns.
    EXPECT_EQ(threads_named("camera-usb-dial"), 0u);
}

// --- the switch and the address variable --------------------------------------------

TEST(CableSwitch, TheDefaultServiceOpensTheMultiplexerOnlyWhenTheCableIsOn) {
    // The switch is shared by the whole process, so its value is saved and put back for the tests
    // that run after this one.
    const bool before = CABLE.load();
    CABLE.store(false);
    EXPECT_FALSE(cable_open());
    Lines lines;
    Direct off = Direct::create(
        Identity{"Studio Mac", OBS_ID}, [] { return std::vector<BrowsedPhone>{}; }, cable_open(),
        lines.fn());
    off.look();
    EXPECT_FALSE(for_tests::following_cable(off));
    off.stop();
    CABLE.store(true);
    EXPECT_TRUE(cable_open());
    CABLE.store(before);
    EXPECT_TRUE(lines.all().empty());
}

TEST(CableSwitch, ARefusedAddressVariableIsLoggedOnceAndNothingIsDialled) {
    // Set before any thread of the service starts and cleared after it stops.
    ::setenv("USBMUXD_SOCKET_ADDRESS", "192.0.2.7:27015", 1);
    const bool before = CABLE.load();
    CABLE.store(true);
    // The switch is read when cable_open() is called, so it can be put back at once; the function
    // obtained goes on working.
    auto open = cable_open();
    CABLE.store(before);
    ASSERT_TRUE(open);
    std::atomic<int> opens{0};
    Lines lines;
    Direct direct = Direct::create(
        Identity{"Studio Mac", OBS_ID}, [] { return std::vector<BrowsedPhone>{}; },
        OpenFn([&](const camera_protocol::Cancelled& cancelled) {
            // Wraps the real open function only to count its calls; its result is passed on
            // unchanged.
            ++opens;
            return (*open)(cancelled);
        }),
        lines.fn());
    direct.look();
    EXPECT_TRUE(eventually([&] { return opens.load() >= 2; }, 5s));
    direct.stop();
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    EXPECT_EQ(lines.all(),
              std::vector<std::string>{"USB: Apple's USB service: USBMUXD_SOCKET_ADDRESS must be "
                                       "UNIX:/path, 127.0.0.1:port or localhost:port, not "
                                       "\"192.0.2.7:27015\""});
}

// --- the Cable record alone --------------------------------------------------------

class CableRecordTest : public ::testing::Test {
  protected:
    static std::pair<Socket, Socket> pair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        Socket first(fds[0]);
        Socket second(fds[1]);
        // Only the first end gets a time limit. The tests read from that end, so a connection that
        // is never closed gives an error after 2 s instead of hanging the run.
        EXPECT_TRUE(first.set_read_timeout(camera_protocol::Duration(2s)));
        return {std::move(first), std::move(second)};
    }
    // A phone's end with its upgrade request already sent, and the cable's end.
    static std::pair<Socket, Socket> requesting(const std::string& name, const std::string& id) {
        auto [phone, plugin] = pair();
        phone_sim::Options options;
        options.camera.name = name;
        options.camera.id = id;
        const std::string request = phone_sim::upgrade_request(
            "obs", "dGhlIHNhbXBsZSBub25jZQ==", phone_sim::identity_headers(options));
        // The request fits in the socket's buffer, so it can be written before anyone reads it and
        // one thread can play both the phone and the cable.
        EXPECT_TRUE(phone.write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())));
        return {std::move(phone), std::move(plugin)};
    }
    // Everything the peer wrote until it closed.
    static std::string rest_of(Socket& socket) {
        std::string text;
        std::uint8_t byte = 0;
        while (true) {
            // A failed read, running out of time included, ends the text just as a close does, and
            // whatever had arrived is returned.
            auto got = socket.read_some(std::span(&byte, 1));
            if (!got || *got == 0) {
                return text;
            }
            text.push_back(static_cast<char>(byte));
        }
    }

    // Shared with the cable, so a test can prepare feeds and read entries directly. It stands
    // before the cable, which is built from it.
    std::shared_ptr<GuardedRegistry> known = std::make_shared<GuardedRegistry>();
    Lines lines;
    Cable cable{known, lines.fn()};
};

TEST_F(CableRecordTest, ServeHandsTheConnectionToAFeedPlayingOverWiFi) {
    auto feed = std::make_shared<Feed>("cam-7");
    // An entry here is what marks cam-7 as playing over Wi-Fi. The lock is a temporary and is
    // released at the end of the statement, before serve() is called.
    known->phones.lock()->on_network["cam-7"] = feed;
    auto [first_phone, first] = requesting("Left Phone", "cam-7");
    camera_protocol::usbmux::Phone phone{"SERIAL5", 5};
    cable.serve(phone, std::move(first));
    // A second connection replaces the first, which is turned away.
    auto [second_phone, second] = requesting("Left Phone", "cam-7");
    cable.serve(phone, std::move(second));
    EXPECT_EQ(rest_of(first_phone), UNAVAILABLE + "\r\n\r\n");
    // Only one connection waits in the feed at a time, so this is the second one; the first was
    // answered 503 when it was displaced.
    auto handed = feed->take_handover();
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->device, 5u);
    EXPECT_EQ(handed->request.camera, (CameraIdentity{"Left Phone", "cam-7"}));
    EXPECT_EQ(known->phones.lock()->cable.at(5), (CameraIdentity{"Left Phone", "cam-7"}));
    // A phone whose identity is on record is not dialled. Reporting it as unplugged drops the
    // record, and the same phone is wanted again.
    EXPECT_FALSE(cable.wanted(phone));
    cable.plugged(phone, false);
    EXPECT_TRUE(cable.wanted(phone));
}

TEST_F(CableRecordTest, ServeRecordsNothingForAPhoneAlreadyUnplugged) {
    auto [phone_end, plugin_end] = requesting("Left Phone", "cam-7");
    camera_protocol::usbmux::Phone phone{"SERIAL5", 5};
    // The phone is ended before its request is served, as when the cable is pulled during a dial.
    // The request itself is valid, so only the ended phone can keep the identity from being
    // recorded.
    phone.end();
    cable.serve(phone, std::move(plugin_end));
    EXPECT_EQ(rest_of(phone_end), UNAVAILABLE + "\r\n\r\n");
    EXPECT_TRUE(known->phones.lock()->cable.empty());
}

TEST_F(CableRecordTest, ServeRecordsAPhoneWithoutIdentityAndClosesOnABadRequest) {
    camera_protocol::usbmux::Phone phone{"SERIAL5", 5};
    {
        auto [phone_end, plugin_end] = pair();
        std::string request = "GET / HTTP/1.1\r\nHost: obs\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Key: a\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
        ASSERT_TRUE(phone_end.write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())));
        cable.serve(phone, std::move(plugin_end));
        EXPECT_EQ(rest_of(phone_end), UNAVAILABLE + "\r\n\r\n");
        // A valid upgrade without identity headers still makes an entry, with an empty name and
        // id; at() would throw if there were none.
        EXPECT_EQ(known->phones.lock()->cable.at(5), CameraIdentity{});
    }
    // Removes the entry of the first half, so that finding the map empty below says something
    // about the bad request.
    known->phones.lock()->cable.clear();
    {
        auto [phone_end, plugin_end] = pair();
        // The blank line completes the header block, so the request is refused for its content and
        // not for being cut short. It gets no HTTP answer, unlike the case above.
        ASSERT_TRUE(
            phone_end.write_all(std::span(reinterpret_cast<const std::uint8_t*>("x\r\n\r\n"), 5)));
        cable.serve(phone, std::move(plugin_end));
        EXPECT_EQ(rest_of(phone_end), "");
        EXPECT_TRUE(known->phones.lock()->cable.empty());
    }
}

TEST_F(CableRecordTest, WatchingAfterStopShutsTheConnectionDown) {
    auto [listening, service] = pair();
    cable.stop();
    EXPECT_TRUE(cable.stopped());
    // A duplicate descriptor refers to the same connection, so shutting it down also ends reads on
    // the original, which the test keeps.
    cable.watching(listening.duplicate().value());
    std::uint8_t byte = 0;
    auto got = listening.read_some(std::span(&byte, 1));
    // A successful read of 0 bytes means the connection ended; running out of time would be an
    // error instead. The other end is still open, so the end can only come from the shutdown.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
}

TEST_F(CableRecordTest, StopShutsTheListeningConnectionDown) {
    auto [listening, service] = pair();
    cable.watching(listening.duplicate().value());
    EXPECT_FALSE(cable.stopped());
    std::thread stopper([&] {
        // The pause lets the main thread reach its read first, so the stop has to wake a reader
        // that is already blocked.
        std::this_thread::sleep_for(50ms);
        cable.stop();
    });
    std::uint8_t byte = 0;
    auto got = listening.read_some(std::span(&byte, 1));
    stopper.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 0u);
}

} // namespace
} // namespace obs_camera_plugin::direct
