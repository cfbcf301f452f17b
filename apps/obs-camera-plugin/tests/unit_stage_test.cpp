// What a source shows, driven the way the host's video thread drives it, with
// a recording host in place of OBS.
#include "core/stage.hpp"
#include "media_gen/media_loop.hpp"
#include "support/recording_host.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace obs_camera_plugin {
namespace {

namespace wire = camera_protocol::wire;

// About thirty pictures a second, in microseconds. Due times and record times are in microseconds
// too, while `frame` takes nanoseconds, hence the factor of 1000 at its calls: one interval is
// 33'333'000 ns.
constexpr std::uint64_t interval_us = 33'333;

// Decoded pictures of a short synthetic stream.
std::vector<Picture> pictures(std::size_t count) {
    media_gen::VideoSettings settings;
    settings.width = 64;
    settings.height = 64;
    // One key-frame interval of input is encoded. The decoder may give no picture for an input, so
    // the loop below runs until `count` pictures are out or the input ends. The result can be
    // shorter than asked, so callers assert its size first.
    auto loop = media_gen::encode_video_loop(settings, settings.keyint).value();
    wire::StreamConfig config;
    config.codec = wire::VideoCodec::h264;
    config.width = settings.width;
    config.height = settings.height;
    config.fps = settings.fps;
    config.record = loop.record;
    auto decoder = decode::Decoder::create(config).value();
    std::vector<Picture> decoded;
    for (std::size_t i = 0; decoded.size() < count && i < loop.pictures.size(); ++i) {
        if (auto picture = decoder.decode(loop.pictures[i].data).value()) {
            decoded.push_back(std::move(*picture));
        }
    }
    return decoded;
}

TEST(Stage, ShowsWhatIsDueKeepsTheHeldPictureAndReportsBack) {
    testing::RecordingHost host;
    Stage stage(host, interval_us);
    auto made = pictures(2);
    ASSERT_EQ(made.size(), 2u);

    EXPECT_FALSE(stage.offer(0, 1'000'000, false, std::move(made[0])));
    // The picture offered with `true` is the one `last_held` reports further down.
    EXPECT_FALSE(stage.offer(1, 1'000'000 + interval_us, true, std::move(made[1])));
    // 990'000'000 ns is 990'000 us, 10'000 us before the first picture is due: being less than one
    // interval away is not enough to show it.
    stage.frame(990'000'000, interval_us * 1000); // nothing due yet
    EXPECT_TRUE(host.shown().empty());

    stage.frame(1'000'000'000, interval_us * 1000);
    stage.frame((1'000'000 + interval_us) * 1000, interval_us * 1000);
    // Nothing waits any more: the host keeps the held picture on screen by
    // itself, and it is not given again.
    stage.frame((1'000'000 + 2 * interval_us) * 1000, interval_us * 1000);
    stage.frame((1'000'000 + 3 * interval_us) * 1000, interval_us * 1000);
    EXPECT_EQ(host.shown(),
              (std::vector<std::uint64_t>{1'000'000'000, (1'000'000 + interval_us) * 1000}));
    ASSERT_TRUE(stage.last_held());
    EXPECT_EQ(stage.last_held()->sequence, 1u);
    EXPECT_FALSE(stage.last_held()->output_failed);

    std::vector<Picture> spares;
    std::vector<PictureRecord> records;
    // Both shown pictures leave a record, but only the first comes back as a spare, since the
    // second is still held.
    stage.drain(spares, records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].sequence, 0u);
    EXPECT_EQ(records[0].outcome, PictureOutcome::shown);
    EXPECT_EQ(records[0].frame_us, 1'000'000u);
    EXPECT_EQ(records[1].sequence, 1u);
    EXPECT_EQ(spares.size(), 1u) << "the first picture, no longer on screen, comes back";

    // Blanking drops the held picture: later frames show nothing.
    stage.clear();
    EXPECT_EQ(host.blanks(), 1);
    // The count stays at the two pictures shown before the blanking.
    stage.frame((1'000'000 + 4 * interval_us) * 1000, interval_us * 1000);
    EXPECT_EQ(host.shown().size(), 2u);
}

TEST(Stage, HoldShowsAtOnceOnTheHostClock) {
    testing::RecordingHost host;
    Stage stage(host, interval_us);
    auto made = pictures(1);
    ASSERT_EQ(made.size(), 1u);
    // Read before `hold`, so that it is a lower bound for the time at which the picture is shown.
    std::uint64_t before = host.now_us();
    EXPECT_TRUE(stage.hold(std::move(made[0])));
    ASSERT_EQ(host.shown().size(), 1u);
    EXPECT_GE(host.shown()[0], before * 1000);
    stage.frame(host.now_us() * 1000, interval_us * 1000);
    stage.frame(host.now_us() * 1000 + interval_us * 1000, interval_us * 1000);
    EXPECT_EQ(host.shown().size(), 1u) << "the host keeps the held picture on screen itself";
    EXPECT_EQ(host.blanks(), 0);
}

} // namespace
} // namespace obs_camera_plugin
