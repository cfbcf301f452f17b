#include "camera_client.hpp"
#include "client.hpp"
#include "simulator_process.hpp"
#include "stream_reading.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace hub_sim {
namespace {

using sim_common::testing::SimulatorProcess;

TEST(HubSimProgram, ServesOnAPickedPortAndStopsCleanlyOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SimulatorProcess child(HUB_SIM_PROGRAM, {"--port", "0", "--camera",
                                                 "id=cam1,name=Platform A main,size=160x90",
                                                 "--loop-seconds", "0.5"});
        ASSERT_TRUE(child.started());
        auto port = child.listening_port(std::chrono::seconds(20));
        ASSERT_TRUE(port);

        auto answer = testing::http_get(*port, "/local/camera/v1/cameras");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status_line, "HTTP/1.1 200 OK");
        EXPECT_NE(answer->body.find("\"Platform A main\""), std::string::npos);

        child.signal(signal);
        EXPECT_EQ(child.wait(std::chrono::seconds(5)), 0) << "signal " << signal;
    }
}

TEST(HubSimProgram, TakesACameraInWithItsIngestOptions) {
    sim_common::testing::TempPath log;
    SimulatorProcess child(
        HUB_SIM_PROGRAM, {"--port", "0", "--ingest-log", log.path(), "--ingest-key-frame-at", "0"});
    ASSERT_TRUE(child.started());
    auto port = child.listening_port(std::chrono::seconds(20));
    ASSERT_TRUE(port);
    auto camera = testing::CameraClient::connect(*port);
    ASSERT_TRUE(camera) << camera.error().message;
    auto request = camera->next_hub_message();
    ASSERT_TRUE(request) << request.error();
    EXPECT_TRUE(request->get_if<camera_protocol::wire::KeyFrameRequest>());
    ASSERT_TRUE(camera->send({camera_protocol::wire::Hello{5, "obs1", "OBS", "OBS main"}}));
    ASSERT_TRUE(camera->send_close(1000, ""));
    auto lines = testing::wait_for_ingest_log(log.path(), [](const auto& lines) {
        return !lines.empty() && lines.back().message == "gone";
    });
    EXPECT_EQ(testing::message_texts(lines),
              (std::vector<std::string>{"connected", "sent key_frame_request",
                                        "hello obs1|OBS|OBS main|5", "close 1000",
                                        "sent close 1000", "gone the camera closed"}));
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(std::chrono::seconds(5)), 0);
}

TEST(HubSimProgram, ExitStatusFollowsTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--bogus"}, 2},
        {{"--camera", "id=a,size=3x3"}, 2},
        {{"--port", "0", "--stop-after-seconds", "0.3"}, 0},
        {{"--clip", "camera=a,from=0,to=1,fault=late"}, 2},
        {{"--ingest-refuse", "4003:new"}, 2},
        {{"--ingest-busy=1"}, 2},
        {{"--port", "0", "--ingest-log", "/nonexistent-dir/ingest.csv"}, 1},
        {{"--port", "0", "--loop-seconds", "0.5", "--camera", "id=a,size=160x90", "--clip",
          "camera=a,from=0,to=30"},
         1}, // 0.5 s rounds up to a key-frame interval: pictures 0-29
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            SimulatorProcess::run_to_end(HUB_SIM_PROGRAM, c.arguments, std::chrono::seconds(10)),
            c.status)
            << c.arguments.front();
    }
}

} // namespace
} // namespace hub_sim
