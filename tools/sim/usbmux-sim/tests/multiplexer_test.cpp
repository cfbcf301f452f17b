// usbmux-sim in-process against the plug-in's multiplexer client: Listen and
// the events that follow, plugging on command and on time, Connect relaying
// to a camera app on 127.0.0.1, and refusals.
#include "multiplexer.hpp"
#include "mux_client.hpp"
#include "running_simulator.hpp"
#include "temp_folder.hpp"

#include "camera_protocol/usbmux.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace usbmux_sim {
namespace {

namespace usbmux = camera_protocol::usbmux;
using namespace std::chrono_literals;
using camera_protocol::Listener;
using camera_protocol::Socket;
using testing::ends;
using testing::listening;
using testing::next_event;
using testing::quiet_for;
using RunningMultiplexer = sim_common::testing::RunningSimulator<Multiplexer>;

PhoneSetup phone(std::uint64_t device, std::uint16_t port, bool attached) {
    return PhoneSetup{device, "SIM-" + std::to_string(device), port, attached, "USB"};
}

// Reads exactly `size` bytes within the socket's read limit.
std::string read_text(Socket& socket, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (!camera_protocol::read_exact(socket, bytes)) {
        return "(read failed)";
    }
    return std::string(bytes.begin(), bytes.end());
}

bool write_text(Socket& socket, std::string_view text) {
    return socket.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})
        .has_value();
}

// The simulator's socket and command pipe live in a private folder; a
// listener on 127.0.0.1 plays the phones' camera app.
class UsbmuxSim : public ::testing::Test {
  protected:
    void SetUp() override {
        auto app = Listener::tcp_loopback();
        ASSERT_TRUE(app) << app.error().message;
        app_ = std::move(app).value();
    }

    Options with_phones(std::vector<PhoneSetup> phones) const {
        Options options;
        options.socket = socket_;
        options.commands = commands_.path();
        options.phones = std::move(phones);
        return options;
    }

    // A client joined to the camera app of phone 7, and the app's side.
    struct Relayed {
        Socket client;
        Socket app;
    };
    std::optional<Relayed> relayed() {
        auto client = testing::connected(socket_);
        if (!client || !usbmux::connect(*client, 7, usbmux::CAMERA_PORT)) {
            return std::nullopt;
        }
        auto accepted = app_.accept(2s);
        if (!accepted) {
            return std::nullopt;
        }
        (void)accepted->set_read_timeout(testing::READ_LIMIT);
        return Relayed{std::move(client).value(), std::move(accepted).value()};
    }

    Listener app_;
    testing::TempFolder folder_;
    testing::CommandPipe commands_{folder_.file("commands")};
    const std::string socket_ = folder_.file("usbmuxd");
};

TEST_F(UsbmuxSim, ListenIsAnsweredThenToldOfThePhonesPluggedIn) {
    RunningMultiplexer mux(
        with_phones({phone(7, 14321, true), phone(8, 14322, false), phone(9, 14323, true)}));
    ASSERT_TRUE(mux.running());

    auto client = listening(socket_);
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(next_event(*client), "Attached 7 SIM-7 USB");
    EXPECT_EQ(next_event(*client), "Attached 9 SIM-9 USB");
    EXPECT_TRUE(quiet_for(*client, 300ms)) << "phone 8 is not plugged in";
    EXPECT_TRUE(mux.wait_logged("connection 1: Listen"));
    EXPECT_TRUE(mux.wait_logged("connection 1: sent Attached device=9"));
}

TEST_F(UsbmuxSim, CommandsReachEveryListener) {
    RunningMultiplexer mux(with_phones({phone(7, 14321, true), phone(8, 14322, false)}));
    ASSERT_TRUE(mux.running());
    auto first = listening(socket_);
    auto second = listening(socket_);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(next_event(*first), "Attached 7 SIM-7 USB");
    EXPECT_EQ(next_event(*second), "Attached 7 SIM-7 USB");

    for (const char* line : {"plug 8", "unplug 7", "unplug 7", "plug 5", "", "pull 7"}) {
        ASSERT_TRUE(commands_.send(line));
    }
    for (Socket* client : {&*first, &*second}) {
        EXPECT_EQ(next_event(*client), "Attached 8 SIM-8 USB");
        EXPECT_EQ(next_event(*client), "Detached 7");
        EXPECT_TRUE(quiet_for(*client, 300ms));
    }
    EXPECT_TRUE(mux.logged("phone 7 is already unplugged"));
    EXPECT_TRUE(mux.logged("no phone has device 5"));
    EXPECT_TRUE(mux.logged("\"pull 7\" is not \"plug ID\" or \"unplug ID\""));

    // A client that stopped listening is told nothing more.
    first->close();
    EXPECT_TRUE(mux.wait_logged("connection 1: stopped listening"));
    ASSERT_TRUE(commands_.send("plug 7"));
    EXPECT_EQ(next_event(*second), "Attached 7 SIM-7 USB");
    EXPECT_TRUE(mux.wait_logged("phone 7 (SIM-7) plugged in; listeners told: 1"));
}

TEST_F(UsbmuxSim, AnnouncingReportsAPluggedInPhoneAgainWithItsNewSerial) {
    RunningMultiplexer mux(with_phones({phone(7, 14321, true), phone(8, 14322, false)}));
    ASSERT_TRUE(mux.running());
    auto client = listening(socket_);
    ASSERT_TRUE(client);
    EXPECT_EQ(next_event(*client), "Attached 7 SIM-7 USB");
    for (const char* line : {"announce 8 OTHER-8", "announce 7 NEW-7"}) {
        ASSERT_TRUE(commands_.send(line));
    }
    // No Detached before it, and nothing for the phone that is not plugged in.
    EXPECT_EQ(next_event(*client), "Attached 7 NEW-7 USB");
    EXPECT_TRUE(quiet_for(*client, 300ms));
    EXPECT_TRUE(mux.logged("phone 8 is not plugged in"));
    EXPECT_TRUE(mux.wait_logged("phone 7 (NEW-7) announced again; listeners told: 1"));
    // A later listener is told of the phone as it is now.
    auto later = listening(socket_);
    ASSERT_TRUE(later);
    EXPECT_EQ(next_event(*later), "Attached 7 NEW-7 USB");
}

TEST_F(UsbmuxSim, HangingUpEndsEveryListenConnection) {
    RunningMultiplexer mux(with_phones({phone(7, 14321, false)}));
    ASSERT_TRUE(mux.running());
    auto first = listening(socket_);
    auto second = listening(socket_);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(commands_.send("hang-up"));
    EXPECT_TRUE(ends(*first));
    EXPECT_TRUE(ends(*second));
    EXPECT_TRUE(mux.wait_logged("hanging up on listeners: 2"));
    EXPECT_TRUE(mux.wait_logged("connection 1: hung up"));
    EXPECT_TRUE(mux.wait_logged("connection 2: hung up"));
    // A client that listens again is told of what happens from then on.
    auto again = listening(socket_);
    ASSERT_TRUE(again);
    ASSERT_TRUE(commands_.send("plug 7"));
    EXPECT_EQ(next_event(*again), "Attached 7 SIM-7 USB");
    EXPECT_TRUE(mux.wait_logged("phone 7 (SIM-7) plugged in; listeners told: 1"));
}

TEST_F(UsbmuxSim, TimersPlugAndUnplugPhones) {
    Options options = with_phones({phone(8, 14322, false)});
    options.timers = {{0.6, {Command::Kind::unplug, 8, {}}}, {0.3, {Command::Kind::plug, 8, {}}}};
    RunningMultiplexer mux(std::move(options));
    ASSERT_TRUE(mux.running());
    auto client = listening(socket_);
    ASSERT_TRUE(client) << client.error().message;

    EXPECT_EQ(next_event(*client), "Attached 8 SIM-8 USB");
    EXPECT_EQ(next_event(*client), "Detached 8");
    EXPECT_TRUE(quiet_for(*client, 300ms));
}

TEST_F(UsbmuxSim, ConnectRelaysTheCameraAppBothWays) {
    RunningMultiplexer mux(with_phones({phone(7, app_.port(), true)}));
    ASSERT_TRUE(mux.running());
    auto joined = relayed();
    ASSERT_TRUE(joined);
    EXPECT_TRUE(mux.wait_logged("connection 1: Connect device=7 port=14320"));
    EXPECT_TRUE(mux.logged("connection 1: Connect device=7 port=14320 (PortNumber 61495)"));
    EXPECT_TRUE(
        mux.wait_logged("answered 0: relaying to 127.0.0.1:" + std::to_string(app_.port())));

    // The app speaks first, as the phone's camera app does.
    ASSERT_TRUE(write_text(joined->app, "GET /local/camera/v1/ingest HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(read_text(joined->client, 40), "GET /local/camera/v1/ingest HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(write_text(joined->client, "HTTP/1.1 101 Switching Protocols\r\n\r\n"));
    EXPECT_EQ(read_text(joined->app, 36), "HTTP/1.1 101 Switching Protocols\r\n\r\n");
    const std::string large(300'000, 'x');
    ASSERT_TRUE(write_text(joined->app, large));
    EXPECT_EQ(read_text(joined->client, large.size()), large);

    joined->app.close();
    EXPECT_TRUE(ends(joined->client));
    EXPECT_TRUE(
        mux.wait_logged("relay ended, the phone closed (36 bytes to the phone, 300040 from it)"));
}

TEST_F(UsbmuxSim, UnpluggingEndsTheRelayedConnections) {
    RunningMultiplexer mux(with_phones({phone(7, app_.port(), true)}));
    ASSERT_TRUE(mux.running());
    auto joined = relayed();
    ASSERT_TRUE(joined);

    ASSERT_TRUE(commands_.send("unplug 7"));
    EXPECT_TRUE(ends(joined->client));
    EXPECT_TRUE(ends(joined->app));
    EXPECT_TRUE(mux.wait_logged("relay ended, the phone was unplugged"));
}

TEST_F(UsbmuxSim, ConnectIsRefusedAsAsked) {
    std::uint16_t closed_port = 0;
    {
        auto closed = Listener::tcp_loopback();
        ASSERT_TRUE(closed);
        closed_port = closed->port();
    }
    Options options = with_phones({phone(7, app_.port(), true), phone(8, app_.port(), false),
                                   phone(9, closed_port, true), phone(10, app_.port(), true)});
    options.refusals = {{7, 2}, {10, 3}, {11, 5}};
    RunningMultiplexer mux(std::move(options));
    ASSERT_TRUE(mux.running());

    struct Case {
        std::uint64_t device;
        std::uint16_t port;
        std::string error; // the client's text for the answer
        bool refused_kind; // a connection-refused error
    };
    const Case cases[] = {
        {7, usbmux::CAMERA_PORT, "the phone is no longer attached", false},
        {10, usbmux::CAMERA_PORT, "nothing listens on that port on the phone", true},
        {11, usbmux::CAMERA_PORT, "Apple's USB service refused the request (5)", false},
        {8, usbmux::CAMERA_PORT, "the phone is no longer attached", false},
        {12, usbmux::CAMERA_PORT, "the phone is no longer attached", false},
        {9, usbmux::CAMERA_PORT, "nothing listens on that port on the phone", true},
        {9, 80, "nothing listens on that port on the phone", true},
    };
    // One connection for all: a refused Connect leaves it open for the next request.
    auto client = testing::connected(socket_);
    ASSERT_TRUE(client);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device) + ":" + std::to_string(c.port));
        auto joined = usbmux::connect(*client, c.device, c.port);
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error().message, c.error);
        EXPECT_EQ(joined.error().kind == camera_protocol::IoKind::connection_refused,
                  c.refused_kind);
    }
    EXPECT_FALSE(app_.accept(100ms)) << "no refused Connect reached the app";
    EXPECT_TRUE(mux.logged("Connect device=9 port=14320"));
    EXPECT_TRUE(mux.logged("answered 5: as --refuse asks"));
    EXPECT_TRUE(mux.logged("answered 2: no such phone plugged in"));
    EXPECT_TRUE(
        mux.logged("answered 3: the camera app at 127.0.0.1:" + std::to_string(closed_port)));
    EXPECT_TRUE(mux.logged("answered 3: the camera app takes connections on port 14320"));
}

TEST_F(UsbmuxSim, UnknownRequestsAreAnsweredWithOne) {
    RunningMultiplexer mux(with_phones({}));
    ASSERT_TRUE(mux.running());
    auto client = testing::connected(socket_);
    ASSERT_TRUE(client);
    ASSERT_TRUE(usbmux::request(*client, "ListDevices", ""));
    auto answer = usbmux::result(*client);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Apple's USB service refused the request (1)");
    EXPECT_TRUE(mux.wait_logged("ListDevices: answered 1"));
}

TEST_F(UsbmuxSim, ConnectionsOverTheLimitAreClosed) {
    RunningMultiplexer mux(with_phones({}));
    ASSERT_TRUE(mux.running());
    std::vector<Socket> clients;
    for (std::size_t i = 0; i < Multiplexer::MAX_CONNECTIONS; ++i) {
        auto client = listening(socket_);
        ASSERT_TRUE(client) << i << ": " << client.error().message;
        clients.push_back(std::move(client).value());
    }
    auto over = testing::connected(socket_);
    ASSERT_TRUE(over);
    EXPECT_TRUE(ends(*over));
    EXPECT_TRUE(mux.wait_logged("a connection over the limit, closed"));

    clients.pop_back();
    EXPECT_TRUE(mux.wait_logged("stopped listening"));
    // Served again once the departed listener's thread has been joined.
    bool served = false;
    for (int attempt = 0; attempt < 20 && !served; ++attempt) {
        served = listening(socket_).has_value();
        if (!served) {
            std::this_thread::sleep_for(100ms);
        }
    }
    EXPECT_TRUE(served);
}

TEST_F(UsbmuxSim, StoppingEndsListenersAndRelays) {
    RunningMultiplexer mux(with_phones({phone(7, app_.port(), true)}));
    ASSERT_TRUE(mux.running());
    auto listener = listening(socket_);
    ASSERT_TRUE(listener);
    auto joined = relayed();
    ASSERT_TRUE(joined);

    mux.stop();
    EXPECT_EQ(next_event(*listener), "Attached 7 SIM-7 USB");
    EXPECT_TRUE(ends(*listener));
    EXPECT_TRUE(ends(joined->client));
    EXPECT_TRUE(ends(joined->app));
}

} // namespace
} // namespace usbmux_sim
