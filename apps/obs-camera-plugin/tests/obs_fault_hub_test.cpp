// A hub that misbehaves costs at most its own camera: the built module in
// real libobs against hub-sim killed, stopped mid-frame, dripping its stream,
// announcing a frame of 2^63 bytes or closing with odd reasons. In every case
// the source comes back by itself once the fault ends, OBS's video thread
// never waits for the hub, and a source destroyed during the fault goes at
// once.
#include "fault_measures.hpp"
#include "hub_sim.hpp"
#include "obs_fixture.hpp"
#include "output_reading.hpp"

#include "camera_protocol/socket.hpp"

#include <arpa/inet.h>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <obs.hpp>
#include <sys/socket.h>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;

const std::string camera = "id=cam1,name=Platform A,codec=h264,size=320x180,fps=30,keyint=30";

// Generous bounds for a loaded two-core machine; the figures are printed.
constexpr auto LONGEST_TICK_BOUND = 20ms;
constexpr auto DESTROY_BOUND = 100ms;

// A reason of `size` bytes full of control characters and terminal escapes.
std::string laden_reason(std::size_t size) {
    std::string reason;
    while (reason.size() < size) {
        reason += static_cast<char>(1 + reason.size() % 31);
        reason += "\x1b[31m\x7f";
    }
    reason.resize(size);
    return reason;
}

OBSDataAutoRelease settings_for(const HubSim& hub) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.hub().c_str());
    obs_data_set_string(settings, "camera", "cam1");
    return settings;
}

// What a case does to the running hub; the hub is replaced when it restarts.
struct World {
    std::unique_ptr<HubSim> hub;
    int port = 0;
    void restart() {
        hub = std::make_unique<HubSim>(std::vector<std::string>{"--camera", camera}, port);
    }
};

struct Case {
    std::string name;
    std::vector<std::string> arguments; // hub-sim's, besides the camera
    // Starts the fault; true when it has begun.
    std::function<bool(World&)> begin;
    // Holds while the fault lasts (checked before the destroy is timed).
    std::function<bool(World&, obs_source_t*)> during;
    // Ends the fault, if the test ends it.
    std::function<void(World&)> end;
};

// The output goes dark and the source's status stops saying "Live".
bool blank(World&, obs_source_t* source) {
    return output_blank_within(5s) && wait_until(5s, [&] { return status_of(source) != "Live"; });
}

bool hub_says(World& world, const std::string& line) {
    return world.hub->wait_for_line(line, 10s);
}

Case closing(const std::string& name, const std::string& reason) {
    return {name,
            {"--end-watch-after-seconds", "2.5", "--end-watch-reason", reason},
            [reason](World& world) {
                return hub_says(world, "ending the watch: close 1000 with " +
                                           std::to_string(reason.size()) + " bytes of reason");
            },
            // The module watches anew.
            [](World& world, obs_source_t*) { return hub_says(world, "watching cam1"); },
            nullptr};
}

std::vector<Case> cases() {
    return {
        {"KilledAndRestartedOnTheSamePort",
         {},
         [](World& world) {
             world.hub->kill();
             return true;
         },
         [](World&, obs_source_t* source) {
             std::string status;
             bool said = wait_until(5s, [&] {
                 status = status_of(source);
                 return status == "Orvanta isn't answering";
             });
             return output_blank_within(5s) && said;
         },
         [](World& world) { world.restart(); }},
        {"StoppedMidFrameThenContinued",
         {"--stop-mid-frame-after", "90"},
         [](World& world) { return hub_says(world, "stopping mid-frame"); },
         blank,
         [](World& world) { world.hub->thaw(); }},
        {"StoppedMidFrameThenKilled",
         {"--stop-mid-frame-after", "90"},
         [](World& world) { return hub_says(world, "stopping mid-frame"); },
         blank,
         [](World& world) {
             world.hub->kill();
             world.restart();
         }},
        // Not a fault that ends: the stream keeps dripping, and plays.
        {"DrippingOneByteAtATime",
         {"--drip"},
         [](World&) { return true; },
         [](World&, obs_source_t*) { return advancing(watch_output(5s, 1500ms)); },
         nullptr},
        // Every watch announces the frame after 60 pictures: the module
        // leaves and watches anew, and plays those 60 pictures again.
        {"AnnouncingAFrameOf2To63Bytes",
         {"--huge-frame-after", "60"},
         [](World& world) { return hub_says(world, "announced a frame of 2^63 bytes"); },
         [](World& world, obs_source_t*) {
             const auto announced = Clock::now();
             const bool left = hub_says(world, "the viewer left after the frame of 2^63 bytes");
             std::cout << "[ measure  ] the module left the watch "
                       << as_ms(Clock::now() - announced) << " ms after the announcement\n";
             return left;
         },
         nullptr},
        closing("ClosingWithAReason", "the meet is over"),
        closing("ClosingWithoutAReason", ""),
        // The longest reason a close frame may carry, and one far too long.
        closing("ClosingWithAControlLadenReason", laden_reason(123)),
        closing("ClosingWithALongControlLadenReason", laden_reason(4000)),
    };
}

class HubFault : public ::testing::TestWithParam<Case> {};

TEST_P(HubFault, TheSourceRecoversByItselfAndNeverHoldsOBS) {
    const Case& c = GetParam();
    World world;
    std::vector<std::string> arguments{"--camera", camera};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    world.hub = std::make_unique<HubSim>(arguments);
    ASSERT_TRUE(world.hub->ready());
    world.port = world.hub->port();

    // The source the output shows, and one outside the scene that is
    // destroyed while the fault lasts.
    OBSSourceAutoRelease source =
        obs_harness::Obs::add_source("brannovale_camera", "shown", settings_for(*world.hub));
    OBSSourceAutoRelease doomed = obs_source_create("brannovale_camera", "destroyed in the fault",
                                                    settings_for(*world.hub), nullptr);
    ASSERT_TRUE(source && doomed);
    ASSERT_TRUE(advancing(watch_output(15s)));

    ASSERT_TRUE(c.begin(world)) << "the fault did not begin";
    EXPECT_TRUE(c.during(world, source)) << "status " << status_of(source);
    std::cout << "[ measure  ] status during the fault: \"" << status_of(source) << "\"\n";
    const std::int64_t doomed_tick = longest_tick_ns(doomed);
    const Released released = release_last(doomed);
    EXPECT_TRUE(released.destroyed);
    EXPECT_LT(released.took, DESTROY_BOUND);
    if (c.end) {
        c.end(world);
        ASSERT_TRUE(world.hub->ready());
    }

    EXPECT_TRUE(plays_within(20s)) << "no pictures after the fault";
    std::string status;
    EXPECT_TRUE(wait_until(10s, [&] {
        status = status_of(source);
        return status == "Live";
    })) << status;

    const std::int64_t tick = longest_tick_ns(source);
    std::cout << "[ measure  ] " << c.name << ": longest tick " << tick / 1000 << " us (shown), "
              << doomed_tick / 1000 << " us (destroyed); destroy in the fault "
              << as_ms(released.took) << " ms\n";
    EXPECT_GE(tick, 0);
    EXPECT_LT(tick, std::chrono::nanoseconds(LONGEST_TICK_BOUND).count());
    EXPECT_LT(doomed_tick, std::chrono::nanoseconds(LONGEST_TICK_BOUND).count());
    obs_harness::Obs::remove_source(source);
    source = nullptr;
    EXPECT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Faults, HubFault, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

// A source made while the hub is stopped connects (the system accepts for
// the stopped process) and then waits for the hub's answer to its request:
// destroyed meanwhile, it goes at once.
TEST(HubNotAnswering, ASourceWaitingForTheAnswerIsDestroyedAtOnce) {
    HubSim hub({"--camera", camera});
    ASSERT_TRUE(hub.ready());
    hub.freeze();
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "waiting", settings_for(hub), nullptr);
    ASSERT_TRUE(source);
    std::this_thread::sleep_for(500ms);
    const Released released = release_last(source);
    std::cout << "[ measure  ] destroy while waiting for the stopped hub's answer "
              << as_ms(released.took) << " ms\n";
    EXPECT_TRUE(released.destroyed);
    EXPECT_LT(released.took, DESTROY_BOUND);
    EXPECT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));
    hub.thaw();
}

// A listening socket on 127.0.0.1 whose queue of connections is full and
// never taken: the system drops further connection requests, so a connect
// waits, as for a hub behind a firewall that drops them.
class FullQueue {
  public:
    FullQueue() {
        listener_ = camera_protocol::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* raw = reinterpret_cast<sockaddr*>(&address);
        if (::bind(listener_.fd(), raw, length) != 0 || ::listen(listener_.fd(), 0) != 0 ||
            ::getsockname(listener_.fd(), raw, &length) != 0) {
            return;
        }
        for (auto& filler : fillers_) {
            filler = camera_protocol::Socket(
                ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            (void)::connect(filler.fd(), raw, length);
        }
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }

  private:
    camera_protocol::Socket listener_;
    std::array<camera_protocol::Socket, 3> fillers_;
    int port_ = 0;
};

TEST(HubNotAnswering, ASourceWaitingToConnectIsDestroyedAtOnce) {
    FullQueue queue;
    ASSERT_NE(queue.port(), 0);
    std::this_thread::sleep_for(200ms);
    OBSDataAutoRelease settings = obs_data_create();
    const std::string hub = "http://127.0.0.1:" + std::to_string(queue.port());
    obs_data_set_string(settings, "hub", hub.c_str());
    obs_data_set_string(settings, "camera", "cam1");
    OBSSourceAutoRelease source =
        obs_source_create("brannovale_camera", "connecting", settings, nullptr);
    ASSERT_TRUE(source);
    std::this_thread::sleep_for(700ms);
    const Released released = release_last(source);
    std::cout << "[ measure  ] destroy while connecting to a hub that takes no connection "
              << as_ms(released.took) << " ms\n";
    EXPECT_TRUE(released.destroyed);
    EXPECT_LT(released.took, DESTROY_BOUND);
    EXPECT_TRUE(wait_until(5s, [] { return source_workers() == 0; }));
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv);
}
