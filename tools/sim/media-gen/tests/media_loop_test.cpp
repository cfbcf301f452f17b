/*
 * Tests the looped media: how many pictures a loop gets, where its key frames fall and when its
 * units are handed out. The pacer tests use empty units, since only order and time matter there,
 * and place the start 10 seconds ahead of or behind the clock to choose between the normal
 * schedule and the catching-up one.
 */
#include "media_gen/media_loop.hpp"
#include "media_gen/pacer.hpp"

#include "camera_protocol/clock.hpp"

#include <gtest/gtest.h>

namespace media_gen {
namespace {

TEST(MediaLoop, PictureCountIsWholeKeyFrameIntervals) {
    struct Case {
        double seconds;
        std::uint32_t fps;
        std::uint32_t keyint;
        std::uint32_t pictures;
    };
    // Counts round up to whole intervals: 1 second at 30 fps is 30 pictures, which needs two
    // intervals of 25, so 50. Zero seconds still gives one interval.
    const Case cases[] = {
        {2.0, 30, 30, 60}, {1.0, 30, 25, 50}, {0.0, 30, 30, 30},
        {2.5, 30, 30, 90}, {1.0, 60, 1, 60},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loop_picture_count(c.seconds, c.fps, c.keyint), c.pictures)
            << c.seconds << " s at " << c.fps << " fps, key frame every " << c.keyint;
    }
}

// With an interval of 5, pictures 0, 5 and 10 of the 15 are key frames.
TEST(MediaLoop, KeyFramesFallOnTheIntervalOnly) {
    VideoSettings settings;
    settings.width = 160;
    settings.height = 90;
    settings.keyint = 5;
    auto loop = encode_video_loop(settings, 15);
    ASSERT_TRUE(loop) << loop.error();
    ASSERT_EQ(loop->pictures.size(), 15u);
    for (std::size_t i = 0; i < loop->pictures.size(); ++i) {
        EXPECT_EQ(loop->pictures[i].key_frame, i % 5 == 0) << "picture " << i;
        EXPECT_FALSE(loop->pictures[i].data.empty());
    }
}

TEST(LoopPacer, HandsOutTheLoopInOrderOnItsSchedule) {
    const std::vector<EncodedUnit> loop(3);
    // A start in the future keeps the pacer from ever being behind during the test.
    const std::uint64_t start = camera_protocol::now_us() + 10'000'000;
    Pacer pacer(loop, 30, 1, start);
    EXPECT_EQ(pacer.duration_us(), 33'333u);
    for (std::uint64_t count = 0; count < 7; ++count) {
        // Due times come from the count, not from adding rounded periods: unit 3 is due at exactly
        // 100000 microseconds, where three times 33333 would give 99999.
        EXPECT_EQ(pacer.next_due_us(), start + count * 1'000'000 / 30);
        PacedUnit paced = pacer.hand_out();
        EXPECT_EQ(paced.count, count);
        EXPECT_EQ(paced.index, count % 3);
        // The pacer hands out pointers into the caller's vector, so the loop must outlive it.
        EXPECT_EQ(paced.unit, &loop[count % 3]);
        EXPECT_EQ(paced.due_us, start + count * 1'000'000 / 30);
    }
    EXPECT_EQ(Pacer(loop, 48000, 1024, start).duration_us(), 21'333u);
}

// A caller that fell far behind gets the next unit now and the one after a
// period later, instead of a burst of everything it missed.
TEST(LoopPacer, FarBehindMovesTheScheduleInsteadOfBursting) {
    const std::vector<EncodedUnit> loop(2);
    Pacer pacer(loop, 30, 1, camera_protocol::now_us() - 10'000'000);
    PacedUnit paced = pacer.hand_out();
    EXPECT_EQ(paced.due_us, paced.capture_us);
    EXPECT_EQ(pacer.next_due_us(), paced.capture_us + 33'333);
}

} // namespace
} // namespace media_gen
