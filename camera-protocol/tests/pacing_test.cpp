/*
 * Checks the timing helpers by exact result: the microsecond clock, the clock offset taken from
 * ping round trips, the time a picture is held, and where a sound block is placed. Most tests walk
 * a table whose cases each build a fresh object, feed it a history in time order and compare the
 * final answer. The history matters because these objects remember earlier input, so many cases
 * come in pairs that sit just on either side of a limit.
 */
#include "camera_protocol/clock.hpp"
#include "camera_protocol/pacing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <time.h>
#include <vector>

namespace camera_protocol {
namespace {

// ---- now_us ----

std::uint64_t system_clock_us() {
#ifdef __APPLE__
    // The reading must share its zero point with now_us for the comparison to mean anything. On
    // Apple systems this clock stops during sleep while CLOCK_MONOTONIC does not, so the two drift
    // apart.
    constexpr clockid_t clock = CLOCK_UPTIME_RAW;
#else
    constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
    timespec now{};
    clock_gettime(clock, &now);
    // Dividing only the nanoseconds rounds the whole time down to a microsecond, so two readings
    // can come out equal but not reversed: 2 s and 1,999 ns give 2,000,001.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

// Direct readings before and after enclose the now_us calls, so a wrong unit or zero point breaks
// one of the two bounds. Equality is allowed because calls may fall within one microsecond.
TEST(NowUs, IsTheMonotonicClockInMicrosecondsAndNeverGoesBack) {
    const std::uint64_t before = system_clock_us();
    std::uint64_t previous = now_us();
    EXPECT_LE(before, previous);
    for (int i = 0; i < 1'000; ++i) {
        const std::uint64_t now = now_us();
        ASSERT_LE(previous, now);
        previous = now;
    }
    EXPECT_LE(previous, system_clock_us());
}

// ---- ClockEstimator ----

struct Report {
    std::uint64_t sent;
    // Read on the other clock; sent and received share one clock, so only their difference is a
    // round trip.
    std::uint64_t at;
    std::uint64_t received;
};

// Reports with round trips 100, 101, ... and offsets 0, 1, ..., all within a
// few seconds, so the oldest is the best until it is removed.
std::vector<Report> lengthening_trips(std::uint64_t count) {
    std::vector<Report> reports;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t sent = 1'000'000 + i * 10'000;
        const std::uint64_t rtt = 100 + i;
        // Half the round trip is truncated here, so the offset comes back as exactly i: for i = 1
        // the trip is 101, its half 50, and 51 − 50 leaves 1.
        reports.push_back({sent, sent + rtt / 2 + i, sent + rtt});
    }
    return reports;
}

TEST(ClockEstimator, AddReturnsTheStoredSampleOrNothing) {
    ClockEstimator estimator;
    // The offset is 50,500 − 1,000 − 600 / 2 = 49,200, which takes the reply as stamped halfway
    // through the round trip.
    EXPECT_EQ(estimator.add(1'000, 50'500, 1'600), (ClockSample{50'500, 600, 49'200}));
    // Received before sent would wrap in unsigned arithmetic. The report is refused, and the
    // offset checked next is still that of the first sample.
    EXPECT_EQ(estimator.add(2'000, 0, 1'999), std::nullopt);
    EXPECT_EQ(estimator.offset_us(), 49'200);
}

TEST(ClockEstimator, OffsetComesFromTheShortestRecentRoundTrip) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::optional<std::int64_t> offset;
    };
    // The two 30 s cases are sent only 1 ms apart, so a sample's age is measured on the at times.
    // At 65 samples the one with offset 0 goes, and the next shortest trip, 101, has offset 1.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"pong before its ping is ignored", {{2'000, 0, 1'999}}, std::nullopt},
        {"half the round trip counts", {{1'000, 50'500, 1'600}}, 49'200},
        {"hub clock behind the camera's", {{5'000'000, 1'000, 5'000'200}}, -4'999'100},
        {"shortest round trip wins",
         {{1'000, 50'500, 1'600}, {10'000, 70'000, 10'100}, {20'000, 90'000, 20'400}},
         59'950},
        {"equal round trips: the older wins",
         {{1'000, 50'500, 1'600}, {10'000, 70'000, 10'600}},
         49'200},
        {"64 samples keep the oldest", lengthening_trips(64), 0},
        {"a 65th sample removes the oldest", lengthening_trips(65), 1},
        {"exactly 30 s newer keeps the oldest",
         {{1'000, 1'000'000, 1'100}, {2'000, 31'000'000, 2'500}},
         998'950},
        {"30.000001 s newer removes the oldest",
         {{1'000, 1'000'000, 1'100}, {2'000, 31'000'001, 2'500}},
         30'997'751},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockEstimator estimator;
        for (const Report& r : c.reports) {
            (void)estimator.add(r.sent, r.at, r.received);
        }
        EXPECT_EQ(estimator.offset_us(), c.offset);
    }
}

// ---- Hold ----

// `count` pictures decoded at first, first + step, ..., each with `delay`.
struct Pictures {
    std::uint64_t first;
    std::uint64_t count;
    std::uint64_t step;
    // Signed, since a camera clock that runs ahead makes a picture seem decoded before it was
    // taken.
    std::int64_t delay;
};

struct HoldCase {
    const char* name;
    std::int64_t interval;
    std::vector<Pictures> pictures;
    HoldTime expected;
};

void check(const HoldCase& c) {
    SCOPED_TRACE(c.name);
    // One Hold takes all the runs of a case, so a later run meets the delays and gaps left by the
    // earlier ones.
    Hold hold(c.interval);
    for (const Pictures& run : c.pictures) {
        for (std::uint64_t i = 0; i < run.count; ++i) {
            // A step of 0 appears only in runs of one picture, where it has no effect.
            hold.add(run.first + i * run.step, run.delay);
        }
    }
    EXPECT_EQ(hold.hold_us(), c.expected);
}

constexpr std::int64_t FPS_30 = 33'333;
constexpr std::uint64_t T0 = 1'000'000;

TEST(Hold, IsTheSmallestRecentDelayPlusTheMargin) {
    constexpr auto wild = std::numeric_limits<std::int64_t>::max();
    // The margin here stays at one interval, so 5,000 + 33,333 = 38,333. In the 2 s pair the last
    // picture moves by 1 µs: at 1,999,999 the delay of 1,000 still counts, at 2,000,000 the
    // smallest left is 8,000. The largest delay must stop at the type's limit, as adding the
    // margin would overflow.
    const HoldCase cases[] = {
        {"no pictures", FPS_30, {}, {false, 0}},
        {"the first picture records no gap", FPS_30, {{T0, 1, 0, 5'000}}, {true, 38'333}},
        {"steady 30 fps settles at one interval",
         FPS_30,
         {{T0, 300, 33'333, 4'000}},
         {true, 37'333}},
        {"camera clock ahead", FPS_30, {{T0, 1, 0, -10'000}}, {true, 23'333}},
        {"smallest delay of the last 2 s",
         FPS_30,
         {{T0, 1, 0, 1'000}, {T0 + 33'333, 59, 33'333, 8'000}, {T0 + 1'999'999, 1, 0, 8'000}},
         {true, 34'333}},
        {"a delay 2 s old is forgotten",
         FPS_30,
         {{T0, 1, 0, 1'000}, {T0 + 33'333, 59, 33'333, 8'000}, {T0 + 2'000'000, 1, 0, 8'000}},
         {true, 41'333}},
        {"a wild delay saturates", FPS_30, {{T0, 1, 0, wild}}, {true, wild}},
    };
    for (const HoldCase& c : cases) {
        check(c);
    }
}

TEST(Hold, MarginFollowsTheWorstGapOfTheLastMinute) {
    // 30 pictures at 30 fps, then a 300 ms stall; STALL is the picture after it.
    constexpr std::uint64_t STALL = T0 + 29 * 33'333 + 300'000;
    const Pictures before{T0, 30, 33'333, 0};
    // The last picture falls (pictures − 1) × 33,333 µs after STALL: 59,999,400 for 1,801, still
    // inside the minute, and 60,032,733 for 1,802.
    auto after = [&](std::uint64_t pictures) { return Pictures{STALL, pictures, 33'333, 0}; };
    // 33,333 µs of playing shrinks the margin by 33,333 × 5,000 / 1,000,000 = 166 µs.
    constexpr std::int64_t DECAY_PER_PICTURE = 166;
    // The decay is truncated at each picture, so 30 pictures take off 30 × 166 = 4,980 µs and
    // leave 195,020. Truncating once over the whole 999,990 µs would take off 4,999.
    const HoldCase cases[] = {
        {"the stall's floor is capped at 200 ms", FPS_30, {before, after(1)}, {true, 200'000}},
        {"one second later the floor still holds", FPS_30, {before, after(31)}, {true, 200'000}},
        {"the stall counts for 60 s", FPS_30, {before, after(1'801)}, {true, 200'000}},
        // The 1,802nd picture after the stall is the first beyond 60 s.
        {"then the margin decays 5 ms per second",
         FPS_30,
         {before, after(1'831)},
         {true, 200'000 - 30 * DECAY_PER_PICTURE}},
        {"down to the floor", FPS_30, {before, after(3'000)}, {true, FPS_30}},
    };
    for (const HoldCase& c : cases) {
        check(c);
    }
}

// With intervals longer than 200 ms the cap on the stall's floor gives way: even a 3 s gap at 2
// fps leaves the margin at 500,000.
TEST(Hold, BelowFiveFramesPerSecondTheFloorIsOneInterval) {
    const HoldCase cases[] = {
        {"5 fps: interval and cap meet", 200'000, {{T0, 10, 200'000, 0}}, {true, 200'000}},
        {"just above the cap", 200'001, {{T0, 1, 0, 0}}, {true, 200'001}},
        {"2 fps steady", 500'000, {{T0, 10, 500'000, 0}}, {true, 500'000}},
        {"2 fps after a 3 s stall",
         500'000,
         {{T0, 10, 500'000, 0}, {T0 + 7'500'000, 1, 0, 0}},
         {true, 500'000}},
        {"1 fps", 1'000'000, {{T0, 3, 1'000'000, 2'000}}, {true, 1'002'000}},
    };
    for (const HoldCase& c : cases) {
        check(c);
    }
}

// ---- SoundPlacer ----

constexpr std::uint64_t RATE = 48'000;
constexpr std::uint64_t FIRST_NS = 1'000'000'000;
// 1,024 frames at 48 kHz last 21,333,333.3 ns.
constexpr std::uint64_t NEXT_NS = FIRST_NS + 21'333'333;
constexpr std::uint64_t MS = 1'000'000;

TEST(SoundPlacer, ClosesSmallGapsTrimsSmallOverlapsAndRestartsAfterJumps) {
    struct Block {
        std::uint64_t time;
        std::uint64_t frames;
    };
    struct Case {
        const char* name;
        std::optional<Block> previous;
        Block block;
        std::optional<Placement> expected;
    };
    // Ends at NEXT_NS, from which the cases below count how late or early the second block is.
    const Block first{FIRST_NS, 1'024};
    // A Placement is the start time, the frames of silence put before the block and the frames cut
    // from its front. Beyond 20 ms the whole gap is made up, not just the excess: 30 ms × 48
    // frames = 1,440. A block with no more frames than must be cut gives nothing, and from 0.5 s
    // on the block keeps its own time.
    const Case cases[] = {
        {"the first block starts at its time",
         std::nullopt,
         {5 * FIRST_NS, 1'024},
         Placement{5 * FIRST_NS, 0, 0}},
        {"end to end", first, {NEXT_NS, 1'024}, Placement{NEXT_NS, 0, 0}},
        {"20 ms late is continuous", first, {NEXT_NS + 20 * MS, 1'024}, Placement{NEXT_NS, 0, 0}},
        {"20 ms early is continuous", first, {NEXT_NS - 20 * MS, 1'024}, Placement{NEXT_NS, 0, 0}},
        {"20.000001 ms late", first, {NEXT_NS + 20 * MS + 1, 1'024}, Placement{NEXT_NS, 960, 0}},
        {"20.000001 ms early", first, {NEXT_NS - 20 * MS - 1, 1'024}, Placement{NEXT_NS, 0, 960}},
        {"30 ms late", first, {NEXT_NS + 30 * MS, 1'024}, Placement{NEXT_NS, 1'440, 0}},
        {"rounded to the nearest frame",
         first,
         {NEXT_NS + 30'010'417, 1'024},
         Placement{NEXT_NS, 1'441, 0}},
        {"30 ms early", first, {NEXT_NS - 30 * MS, 2'048}, Placement{NEXT_NS, 0, 1'440}},
        {"30 ms early, 1,024 frames", first, {NEXT_NS - 30 * MS, 1'024}, std::nullopt},
        {"30 ms early, exactly 1,440 frames", first, {NEXT_NS - 30 * MS, 1'440}, std::nullopt},
        {"just under 0.5 s late",
         first,
         {NEXT_NS + 500 * MS - 1, 1'024},
         Placement{NEXT_NS, 24'000, 0}},
        {"0.5 s late restarts",
         first,
         {NEXT_NS + 500 * MS, 1'024},
         Placement{NEXT_NS + 500 * MS, 0, 0}},
        {"0.6 s late restarts",
         first,
         {NEXT_NS + 600 * MS, 1'024},
         Placement{NEXT_NS + 600 * MS, 0, 0}},
        {"0.6 s early restarts",
         first,
         {NEXT_NS - 600 * MS, 1'024},
         Placement{NEXT_NS - 600 * MS, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundPlacer placer(RATE);
        if (c.previous) {
            // The earlier block must land at its own time first, or the expected values would
            // count from the wrong end.
            ASSERT_EQ(placer.place(c.previous->time, c.previous->frames),
                      (Placement{c.previous->time, 0, 0}));
        }
        EXPECT_EQ(placer.place(c.block.time, c.block.frames), c.expected);
    }
}

TEST(SoundPlacer, NextBlockFollowsWhatWasPlayedAndADroppedBlockChangesNothing) {
    SoundPlacer placer(RATE);
    ASSERT_TRUE(placer.place(FIRST_NS, 1'024));
    ASSERT_EQ(placer.place(NEXT_NS + 30 * MS, 1'024), (Placement{NEXT_NS, 1'440, 0}));
    // 1,440 + 1,024 frames last 51,333,333.3 ns.
    const std::uint64_t after_silence = NEXT_NS + 51'333'333;
    // The cut of 1,440 frames exceeds the block's 1,024. The same time with 2,048 frames is then
    // placed at after_silence, which shows that the refused block did not move the end.
    EXPECT_EQ(placer.place(after_silence - 30 * MS, 1'024), std::nullopt);
    ASSERT_EQ(placer.place(after_silence - 30 * MS, 2'048), (Placement{after_silence, 0, 1'440}));
    // 2,048 − 1,440 frames last 12,666,666.7 ns.
    const std::uint64_t after_drop = after_silence + 12'666'666;
    // 1 ms late is within the tolerance, so the block starts at the running end. Each length is
    // truncated to whole nanoseconds separately, which puts that end 85,333,332 ns after FIRST_NS,
    // one less than 4,096 frames measured in one go.
    EXPECT_EQ(placer.place(after_drop + MS, 1'024), (Placement{after_drop, 0, 0}));
}

} // namespace
} // namespace camera_protocol
