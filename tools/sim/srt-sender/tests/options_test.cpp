// srt-sender's command line and the addresses it gives to libavformat.
#include "options.hpp"

#include <gtest/gtest.h>

namespace srt_sender {
namespace {

// Gives every option a value other than its default, so that one which was read but not stored
// would show.
TEST(Options, ReadsTheCameraPortLatencyAndLog) {
    auto options = parse_options({"--camera", "id=cam,size=1920x1080,bitrate=6000000,keyint=30",
                                  "--port", "9000", "--latency-ms", "40", "--capture-log",
                                  "/tmp/log.csv", "--loop-seconds", "1"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->camera.id, "cam");
    EXPECT_EQ(options->camera.width, 1920);
    EXPECT_EQ(options->camera.bit_rate, 6'000'000u);
    EXPECT_EQ(options->port, 9000);
    EXPECT_EQ(options->latency_ms, 40u);
    EXPECT_EQ(options->capture_log, "/tmp/log.csv");
    EXPECT_EQ(options->loop_seconds, 1.0);

    // Sound and flash are checked on a command line of their own, with nothing but the camera
    // given.
    auto flashing = parse_options({"--camera", "id=cam,sound=1,flash=1"});
    ASSERT_TRUE(flashing) << flashing.error();
    EXPECT_TRUE(flashing->camera.sound);
    EXPECT_TRUE(flashing->camera.flash);
}

TEST(Options, DefaultsToAFreePortAndSrtsOwnLatency) {
    auto options = parse_options({"--camera", "id=cam"});
    ASSERT_TRUE(options) << options.error();
    // 0 stays in the options as it is; a real port is picked only when the sender is opened.
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->latency_ms, 120u);
}

TEST(Options, RefusesWhatItCannotSend) {
    // In order: no arguments, no camera, two cameras, a latency below the range, one just above
    // its limit of 10000, an option without its value, and a name that no handler knows.
    const std::vector<std::vector<std::string>> refused{
        {},
        {"--port", "9000"},
        {"--camera", "id=a", "--camera", "id=b"},
        {"--camera", "id=cam", "--latency-ms", "-1"},
        {"--camera", "id=cam", "--latency-ms", "10001"},
        {"--camera", "id=cam", "--latency-ms"},
        {"--camera", "id=cam", "--mode", "caller"},
    };
    for (const auto& arguments : refused) {
        // Joins the arguments so that a failure shows which command line was accepted.
        std::string line;
        for (const auto& argument : arguments) {
            line += argument + " ";
        }
        EXPECT_FALSE(parse_options(arguments)) << line;
    }
}

// Compares whole addresses, so the mode, the order of the fields and the factor of 1000 are all
// pinned: 20 ms must read 20000.
TEST(Options, UrlsCarryTheLatencyInMicroseconds) {
    EXPECT_EQ(listener_url(4200, 20), "srt://127.0.0.1:4200?mode=listener&latency=20000");
    EXPECT_EQ(caller_url(4200, 120), "srt://127.0.0.1:4200?mode=caller&latency=120000");
}

} // namespace
} // namespace srt_sender
