// The watch connection against hub-sim's own server, run in-process: what
// the hub sees when the module ends a watch.
#include "core/read_breaker.hpp"
#include "hub/target.hpp"
#include "hub/watch.hpp"

#include "running_simulator.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace obs_camera_plugin::hub {
namespace {

constexpr std::uint64_t SECOND_US = 1'000'000;

hub_sim::Options one_camera() {
    hub_sim::Options options;
    options.port = 0;
    options.loop_seconds = 1;
    options.cameras = {*hub_sim::parse_camera("id=cam1,size=160x90,fps=30")};
    return options;
}

// Dropped as it is, or after another thread broke its read the way a source's
// stop or settings change does: either way the hub gets a close frame.
TEST(WatchAgainstHubSim, TheHubReadsTheCloseFrameOfAWatchTheModuleEnds) {
    for (bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "interrupted" : "dropped");
        sim_common::testing::RunningSimulator<hub_sim::Server> hub(one_camera());
        ASSERT_TRUE(hub.running());
        Target target{.hub = "http://127.0.0.1:" + std::to_string(hub.port()), .camera = "cam1"};
        auto url = target.watch_url(false);
        ASSERT_TRUE(url) << url.error();
        std::optional<Watch> watch;
        {
            auto opened = Watch::open(target, *url);
            ASSERT_TRUE(opened) << opened.error();
            watch.emplace(std::move(opened).value());
        }
        // The stream has begun (its configuration came) before the watch goes.
        bool streaming = false;
        for (int i = 0; i < 5 && !streaming; ++i) {
            auto got = watch->next(SECOND_US);
            ASSERT_TRUE(got) << got.error();
            streaming = got->has_value();
        }
        ASSERT_TRUE(streaming);
        if (interrupted) {
            ReadBreaker reading(watch->socket().duplicate().value());
            reading.interrupt();
            auto broken = watch->next(SECOND_US);
            EXPECT_FALSE(broken && !broken->has_value()) << "the read was not broken";
        }
        watch.reset();
        EXPECT_TRUE(hub.wait_logged("closed the watch"));
        EXPECT_FALSE(hub.logged("left without a close frame"));
    }
}

} // namespace
} // namespace obs_camera_plugin::hub
