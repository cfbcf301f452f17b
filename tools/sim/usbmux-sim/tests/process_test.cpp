// The usbmux-sim program: its first line, a phone that Listen reports, a
// plugging on time, its exit statuses.
#include "mux_client.hpp"
#include "simulator_process.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace usbmux_sim {
namespace {

using namespace std::chrono_literals;
using sim_common::testing::SimulatorProcess;

TEST(UsbmuxSimProgram, ServesItsSocketAndStopsCleanlyOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        // Each signal gets its own folder and process, so the second round cannot find a socket
        // file left by the first.
        testing::TempFolder folder;
        const std::string socket = folder.file("usbmuxd");
        SimulatorProcess child(USBMUX_SIM_PROGRAM,
                               {"--socket", socket, "--commands", "/dev/null", "--phone",
                                "serial=SIM-7,device=7,port=14321,attached=1", "--phone",
                                "serial=SIM-8,device=8,port=14322", "--plug-after", "8:0.2"});
        ASSERT_TRUE(child.started());
        // Waiting for this line keeps the client from connecting before the socket is there.
        EXPECT_EQ(child.next_line(10s), "listening on " + socket);

        auto client = testing::listening(socket);
        ASSERT_TRUE(client) << client.error().message;
        EXPECT_EQ(testing::next_event(*client), "Attached 7 SIM-7 USB");
        // Phone 8 starts unattached, so this event depends on the 0.2 second timer. It also shows
        // that the program goes on serving after its command input, /dev/null, has ended.
        EXPECT_EQ(testing::next_event(*client), "Attached 8 SIM-8 USB");

        // The client is still connected here, so the signal has to end an open connection as well
        // as the process.
        child.signal(signal);
        EXPECT_TRUE(testing::ends(*client));
        EXPECT_EQ(child.wait(5s), 0) << "signal " << signal;
        EXPECT_FALSE(std::filesystem::exists(socket)) << "the socket file is removed";
    }
}

TEST(UsbmuxSimProgram, ExitStatusFollowsTheCommandLine) {
    testing::TempFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    // Status 2 goes with a command line that is refused, here for an unknown option or a missing
    // --socket. Status 1 goes with one that is well formed but names a path that cannot be used.
    const Case cases[] = {
        {{"--help"}, 0},
        {{"--bogus"}, 2},
        {{"--phone", "serial=A,device=1,port=2"}, 2},
        {{"--socket", "/nonexistent-folder/usbmuxd"}, 1},
        {{"--socket", folder.file("usbmuxd"), "--commands", "/nonexistent-folder/commands"}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimulatorProcess::run_to_end(USBMUX_SIM_PROGRAM, c.arguments, 10s), c.status)
            << c.arguments.front();
    }
}

} // namespace
} // namespace usbmux_sim
