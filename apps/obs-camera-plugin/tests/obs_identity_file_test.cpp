// The identity file's path holding a named pipe nobody writes to, inside real
// libobs with the built module: the first camera properties view, a camera
// source's destroy and the module's unload all return, and the direct
// service keeps a new identity in the pipe's place. How long the view and
// the destroy took is printed.
#include "obs_fixture.hpp"

#include "camera_protocol/socket.hpp"
#include "camera_protocol/ws.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <obs.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace obs_camera_plugin::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto BOUND = 20s;

// Opening the pipe for writing too lets a reader waiting in its open go on,
// to read the end of it; so that a test that found a callback waiting can end.
void let_a_waiting_reader_go(const fs::path& pipe) {
    int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
    }
}

// Runs `work` on a thread of its own; false (and the pipe let go) when it has
// not returned within BOUND.
template <class Work> bool returns(Work work, const fs::path& pipe) {
    auto running = std::async(std::launch::async, std::move(work));
    const bool in_time = running.wait_for(BOUND) == std::future_status::ready;
    if (!in_time) {
        let_a_waiting_reader_go(pipe);
    }
    running.get();
    return in_time;
}

long long micros(Clock::duration span) {
    return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

TEST(IdentityFile, ANamedPipeInItsPlaceHoldsUpNoCallback) {
    const fs::path folder = ObsEnvironment::config_root / "brannovale-camera";
    fs::create_directories(folder);
    const fs::path path = folder / "obs-id";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    // A camera picked by id, so that the source's worker asks the direct
    // service for it too.
    std::string hub;
    {
        auto listener = camera_protocol::Listener::tcp_loopback().value();
        hub = "127.0.0.1:" + std::to_string(listener.port());
    }
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "hub", hub.c_str());
    obs_data_set_string(settings, "camera", "cam-7");
    obs_source_t* source = obs_source_create("brannovale_camera", "pipe", settings, nullptr);
    ASSERT_NE(source, nullptr);

    Clock::duration view_took{};
    const bool viewed = returns(
        [&] {
            const auto start = Clock::now();
            obs_properties_t* properties = obs_source_properties(source);
            view_took = Clock::now() - start;
            obs_properties_destroy(properties);
        },
        path);
    EXPECT_TRUE(viewed) << "the properties view waited on the identity path";

    Clock::duration destroy_took{};
    const bool destroyed = returns(
        [&] {
            const auto start = Clock::now();
            obs_source_release(source);
            wait_until(BOUND, [] { return source_workers() == 0; });
            destroy_took = Clock::now() - start;
        },
        path);
    EXPECT_TRUE(destroyed) << "the source's destroy waited on the identity path";
    EXPECT_EQ(source_workers(), 0u);
    std::cout << "with a named pipe at the identity path: properties view " << micros(view_took)
              << " us, destroy " << micros(destroy_took) << " us\n";

    // A new identity took the pipe's place.
    ASSERT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(camera_protocol::ws::is_obs_id(text.str())) << text.str();
    EXPECT_EQ(obs_harness::count_log("Direct to OBS is off"), 0u);
}

} // namespace
} // namespace obs_camera_plugin::testing

int main(int argc, char** argv) {
    return obs_camera_plugin::testing::run_obs_tests(argc, argv);
}
