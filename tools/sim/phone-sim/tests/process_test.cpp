/*
 * Runs the built program as a child process and checks what shows from outside it: the port it
 * reports, how it ends on SIGTERM and SIGINT, and its exit status. The first test connects as the
 * plug-in, so the signal reaches a child that is streaming. The second runs the program to its end
 * once per argument list.
 */
#include "phone_fixture.hpp"
#include "simulator_process.hpp"

#include "sim_common/close_frame.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace phone_sim {
namespace {

namespace ws = camera_protocol::ws;
using sim_common::testing::SimulatorProcess;

TEST(PhoneSimProgram, StreamsOnAPickedPortAndClosesCleanlyOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SimulatorProcess child(PHONE_SIM_PROGRAM,
                               {"--port", "0", "--camera", "id=cam7,name=Side phone,size=160x90",
                                "--loop-seconds", "0.5"});
        ASSERT_TRUE(child.started());
        auto port = child.listening_port(std::chrono::seconds(20));
        ASSERT_TRUE(port);

        auto plugin = testing::admitted(*port);
        ASSERT_TRUE(plugin) << plugin.error();
        auto hello = plugin->next_camera_message();
        ASSERT_TRUE(hello) << hello.error();
        EXPECT_EQ(testing::event(*hello), "hello 5 cam7 phone Side phone");

        child.signal(signal);
        std::optional<sim_common::CloseFrame> close;
        // Pictures already under way arrive before the close frame, so other messages are passed
        // over. The bound of 100 ends the loop if the child streams on.
        for (int messages = 0; messages < 100 && !close; ++messages) {
            auto message = plugin->next();
            ASSERT_TRUE(message) << message.error().message;
            if (message->opcode == ws::opcode::close) {
                close = sim_common::read_close(message->payload);
            }
        }
        ASSERT_TRUE(close);
        EXPECT_EQ(close->code, 1001);
        // Answers the close first, then expects a normal exit with status 0 although a signal
        // ended the run.
        ASSERT_TRUE(plugin->send_close(1001, ""));
        EXPECT_EQ(child.wait(std::chrono::seconds(5)), 0) << "signal " << signal;
    }
}

TEST(PhoneSimProgram, ExitStatusFollowsTheCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // Refused arguments expect 2. The last list is well formed but names a log file in a folder
    // that does not exist, and expects 1.
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--bogus", "1"}, 2},
        {{"--camera", "id=a,size=3x3"}, 2},
        {{"--identity", "cam9"}, 2},
        {{"--port", "0", "--capture-log", "/nonexistent-folder/capture.csv"}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            SimulatorProcess::run_to_end(PHONE_SIM_PROGRAM, c.arguments, std::chrono::seconds(10)),
            c.status)
            << c.arguments.front();
    }
}

} // namespace
} // namespace phone_sim
