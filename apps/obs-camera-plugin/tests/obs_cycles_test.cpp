// A thousand camera sources made and destroyed in a row in real libobs leave
// no thread and no file descriptor behind, whether they point at a live hub
// or at an address where nothing listens.
#include "camera_protocol/socket.hpp"
#include "fault_measures.hpp"
#include "hub_sim.hpp"
#include "obs_fixture.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <obs.hpp>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int CYCLES = 1000;
// Cycles before the counts are taken, so that what OBS and the module start
// once (OBS's own lazy threads, the direct service) is there already.
constexpr int WARM_UP = 5;
// Each release is timed up to the end of OBS's destruction of the source,
// most of which is OBS's own (a video frame or so); a destroy that waited for
// the network would take a connection's timeout (2 s).
constexpr auto DESTROY_BOUND = 500ms;

// A port of 127.0.0.1 where nothing listens: taken from the system, then let go.
int closed_port() {
    auto listener = camera_protocol::Listener::tcp_loopback(0);
    return listener ? listener->port() : 9;
}

struct Counts {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

Counts counts() {
    return {thread_count(), descriptor_count()};
}

// The counts once they have held still for half a second, or after `timeout`.
Counts settled(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Counts last = counts();
    auto same_since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        Counts now = counts();
        if (!(now == last)) {
            last = now;
            same_since = Clock::now();
        } else if (Clock::now() - same_since >= 500ms && source_workers() == 0) {
            break;
        }
    }
    return last;
}

struct Target {
    std::string name;
    bool live_hub;
};

class Cycles : public ::testing::TestWithParam<Target> {};

TEST_P(Cycles, AThousandSourcesComeAndGoAndLeaveNothingBehind) {
    std::unique_ptr<HubSim> hub;
    std::string address;
    if (GetParam().live_hub) {
        hub = std::make_unique<HubSim>(std::vector<std::string>{
            "--camera", "id=cam1,name=Platform A,codec=h264,size=160x90,fps=30,keyint=30"});
        ASSERT_TRUE(hub->ready());
        address = hub->hub();
    } else {
        address = "http://127.0.0.1:" + std::to_string(closed_port());
    }
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", address.c_str());
    obs_data_set_string(settings, "camera", "cam1");

    std::chrono::nanoseconds longest_destroy{0};
    std::vector<std::chrono::nanoseconds> destroys;
    std::int64_t longest_tick = 0;
    int not_destroyed = 0;
    // Most sources go at once; every hundredth lives long enough to reach the
    // hub (or to be refused) and to tick a few times.
    auto cycle = [&](int i) {
        OBSSourceAutoRelease source =
            obs_source_create("brannovale_camera", "cycled", settings, nullptr);
        if (!source) {
            ++not_destroyed;
            return;
        }
        if (i % 100 == 99) {
            std::this_thread::sleep_for(300ms);
        }
        longest_tick = std::max(longest_tick, longest_tick_ns(source));
        const Released released = release_last(source);
        longest_destroy = std::max(longest_destroy, released.took);
        destroys.push_back(released.took);
        not_destroyed += released.destroyed ? 0 : 1;
    };

    for (int i = 0; i < WARM_UP; ++i) {
        cycle(99);
    }
    destroys.clear();
    longest_destroy = {};
    const Counts before = settled(3s);

    const auto began = Clock::now();
    for (int i = 0; i < CYCLES; ++i) {
        cycle(i);
    }
    const auto took = Clock::now() - began;
    const Counts after = settled(3s);
    std::sort(destroys.begin(), destroys.end());

    std::cout << "[ measure  ] " << GetParam().name << ": " << CYCLES << " cycles in "
              << as_ms(took) << " ms; threads " << before.threads << " -> " << after.threads
              << ", descriptors " << before.descriptors << " -> " << after.descriptors
              << "; destroy median " << as_ms(destroys[destroys.size() / 2]) << " ms, longest "
              << as_ms(longest_destroy) << " ms; longest tick " << longest_tick / 1000 << " us\n";
    EXPECT_EQ(not_destroyed, 0);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(source_workers(), 0u);
    EXPECT_LT(longest_destroy, DESTROY_BOUND);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Cycles, ::testing::Values(Target{"LiveHub", true}, Target{"NothingListens", false}),
    [](const ::testing::TestParamInfo<Target>& info) { return info.param.name; });

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv);
}
