/*
 * Feeds encoded camera messages to an `IngestSession` and compares its verdicts with the exact
 * values expected. The session remembers what came before: a Hello must come first, a StreamConfig
 * sets the epoch that frames must match, each track numbers its frames on its own, and two
 * successive Pings can give the clock offset that later frames carry. `HubStatsWindow` takes
 * accepted frames, built here by hand, and a tick turns them into statistics once half a second
 * has passed. The last tests turn close payloads and read outcomes into texts. Times are
 * microseconds passed as arguments, so nothing waits on a real clock.
 */
#include "camera_protocol/ingest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace camera_protocol::ingest {
namespace {

using wire::CameraMessage;
using wire::Track;

// ---- messages as a camera sends them ----

std::vector<std::uint8_t> encoded(const CameraMessage& message) {
    std::vector<std::uint8_t> out;
    CameraMessage::encode(message, out);
    return out;
}

// The default is the one version a session accepts, so `hello()` opens a session and other
// versions serve the refusal tests.
wire::Hello hello(std::uint16_t version = wire::PROTOCOL_VERSION) {
    return wire::Hello{version, "cam-7", "phone", "Platform A"};
}

// Only the epoch varies between configs, as it alone decides which frames the session takes next.
std::vector<std::uint8_t> config(std::uint32_t epoch) {
    return encoded({wire::StreamConfig{
        epoch, wire::VideoCodec::hevc, 1920, 1080, 30, {1, 2, 3}, std::nullopt}});
}

std::vector<std::uint8_t> frame(std::uint32_t epoch, std::uint32_t seq, Track track = Track::video,
                                bool key = false, std::uint64_t capture_us = 0) {
    // The payload stays as `wire::Frame` leaves it: the tests look at the epoch, track, key flag,
    // sequence number and capture time only.
    wire::Frame frame;
    frame.epoch = epoch;
    frame.track = track;
    frame.key_frame = key;
    frame.seq = seq;
    frame.capture_us = capture_us;
    return encoded({frame});
}

// The last two arguments report on the Pong to an earlier Ping: its sequence number and when it
// reached the camera, on the camera's clock. Zeros mean that there is nothing to report yet.
std::vector<std::uint8_t> ping(std::uint32_t seq, std::uint64_t camera_us, std::uint32_t pong_seq,
                               std::uint64_t pong_received_us) {
    return encoded({wire::Ping{seq, camera_us, pong_seq, pong_received_us}});
}

std::vector<std::uint8_t> controls(std::uint8_t control_byte, std::uint8_t lens = 0) {
    std::vector<std::uint8_t> out = encoded({wire::Controls{}});
    // Written straight into the encoded bytes, so that a test can send values the decoder refuses,
    // such as lens 4. The indexes are tied to the wire layout of Controls: a field added before
    // them moves both bytes.
    out[45] = control_byte;
    out[46] = lens;
    return out;
}

// A session that has accepted a Hello and a StreamConfig with epoch 1.
IngestSession configured() {
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and so cannot stand
    // in a function that returns one.
    IngestSession session;
    EXPECT_TRUE(session.accept(encoded({hello()}), 0));
    EXPECT_TRUE(session.accept(config(1), 0));
    return session;
}

// ---- refusals ----

TEST(IngestSession, RefusesWhatBreaksTheProtocolWithItsCode) {
    // `before` brings the session into the state in which `refused` must fail. The same bytes can
    // be fine in one state and refused in another: `hello5` opens a session but is an error the
    // second time.
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> before; // all accepted
        std::vector<std::uint8_t> refused;
        std::string reason;
        std::uint16_t code;
    };
    const std::vector<std::uint8_t> hello5 = encoded({hello()});
    // The cases also fix which check wins. A message that cannot be decoded is reported as such
    // even before the Hello, so {3, 0} is "truncated" and not "expected hello first". An unknown
    // kind such as 0x42 does decode, so before the Hello it fails on the order instead. After
    // frame 5 the session expects 6, so 2 is refused, and so is a repeat of the last number.
    const Case cases[] = {
        {"empty message", {}, {}, "empty message", 1002},
        {"undecodable before the hello", {}, {3, 0}, "message is truncated", 1002},
        {"undecodable after the hello", {hello5}, controls(0, 4), "unknown lens", 1002},
        {"unknown track", {hello5, config(1)}, {3, 1, 0, 0, 0, 2}, "unknown track", 1002},
        {"stats first", {}, encoded({wire::Stats{}}), "expected hello first", 1002},
        {"ping first", {}, ping(1, 10, 0, 0), "expected hello first", 1002},
        {"config first", {}, config(1), "expected hello first", 1002},
        {"unknown kind first", {}, {0x42}, "expected hello first", 1002},
        {"second hello", {hello5}, hello5, "hello sent twice", 1002},
        {"second hello after frames",
         {hello5, config(1), frame(1, 0)},
         hello5,
         "hello sent twice",
         1002},
        {"frame before config", {hello5}, frame(1, 0), "frame before stream-config", 1002},
        {"frame from the previous epoch",
         {hello5, config(1), frame(1, 0), config(2)},
         frame(1, 1),
         "frame from another epoch",
         1002},
        {"frame from a later epoch",
         {hello5, config(1)},
         frame(2, 0),
         "frame from another epoch",
         1002},
        {"repeated sequence number",
         {hello5, config(1), frame(1, 0), frame(1, 1)},
         frame(1, 1),
         "sequence number went backwards",
         1002},
        {"sequence number below the expected one",
         {hello5, config(1), frame(1, 5)},
         frame(1, 2),
         "sequence number went backwards",
         1002},
        {"sound track numbered on its own",
         {hello5, config(1), frame(1, 4, Track::sound)},
         frame(1, 3, Track::sound),
         "sequence number went backwards",
         1002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A session carries its epoch and expected sequence numbers along, so each case needs a
        // new one.
        IngestSession session;
        for (const auto& message : c.before) {
            ASSERT_TRUE(session.accept(message, 0));
        }
        auto result = session.accept(c.refused, 0);
        ASSERT_FALSE(result);
        // The Hello is left empty in these refusals, even in the cases where one was accepted
        // earlier; only a refusal over the version carries it. The extra parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(result.error(), (Close{c.reason, std::nullopt, c.code}));
    }
}

TEST(IngestSession, OnlyHelloOfOurVersionIsAcceptedAndRefusalsCarryTheHello) {
    struct Case {
        std::uint16_t version;
        // Empty when the version is accepted.
        std::optional<Close> refusal;
    };
    // The versions sit right beside the accepted one, 4 and 6, and at both ends of the 16-bit
    // range. Older versions get 4001 and ask for an update of the camera app, newer ones get 4002
    // and ask for one on the computer.
    const Case cases[] = {
        {0, Close{"Update Brannovale Camera from the App Store", hello(0), 4001}},
        {4, Close{"Update Brannovale Camera from the App Store", hello(4), 4001}},
        {5, std::nullopt},
        {6, Close{"Update Brannovale on the computer", hello(6), 4002}},
        {65535, Close{"Update Brannovale on the computer", hello(65535), 4002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        IngestSession session;
        auto result = session.accept(encoded({hello(c.version)}), 0);
        if (c.refusal) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.refusal);
            // A refused Hello does not count as said, though its contents are returned in the
            // refusal.
            EXPECT_FALSE(session.said_hello());
        } else {
            ASSERT_TRUE(result);
            // `hello()` uses `PROTOCOL_VERSION`, so this holds only while that constant is 5.
            // Raising it means moving the whole table along.
            EXPECT_EQ(*result, (Accepted{hello(), std::nullopt}));
            EXPECT_TRUE(session.said_hello());
        }
    }
}

TEST(IngestSession, HelloOfAnotherVersionIsReadLenientlyForItsRefusal) {
    // Version 6 with a kind that is not UTF-8: the id survives, the rest is empty.
    std::vector<std::uint8_t> message{1, 6, 0, 3, 'c', 'a', 'm', 1, 0xFF, 1, 'x'};
    // The bytes are the kind 1, the version 6 with its low byte first, then three texts, each
    // after its length: 3 for "cam", 1 for the byte 0xFF and 1 for "x". The last text is valid by
    // itself but comes after the one that cannot be read, so it is expected empty too.
    IngestSession session;
    auto result = session.accept(message, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 4002);
    EXPECT_EQ(result.error().hello, (wire::Hello{6, "cam", "", ""}));
}

// ---- accepted messages ----

TEST(IngestSession, AcceptsEveryOtherKindAsItIsWithoutReply) {
    IngestSession session = configured();
    // Controls come back with their contents, unlike the kinds below, which are all reduced to
    // `Other`.
    wire::Controls state;
    state.control_byte = 0x80;
    state.lens = 2;

    auto controls_result = session.accept(encoded({state}), 0);
    ASSERT_TRUE(controls_result);
    EXPECT_EQ(*controls_result, (Accepted{state, std::nullopt}));

    // The kind 0x42 is unknown, yet accepted once the session is open, so a camera may send kinds
    // this side does not know. The vector's type is spelled out because the elements of a braced
    // list in a range-for must share one type.
    for (const auto& other :
         {encoded({wire::Stats{}}), encoded({wire::Name{"Cam"}}),
          encoded({wire::ObsSource{1920, 1080, true}}), std::vector<std::uint8_t>{0x42, 1, 2}}) {
        auto result = session.accept(other, 0);
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, (Accepted{Accepted::Other{}, std::nullopt}));
    }
}

TEST(IngestSession, StreamConfigIsAcceptedWholeAndRestartsTheNumbering) {
    IngestSession session;
    ASSERT_TRUE(session.accept(encoded({hello()}), 0));
    // The epoch starts at 9 to show that the first config may name another number than 1.
    const wire::StreamConfig sent{9, wire::VideoCodec::h264, 1280, 720, 60, {7, 7}, std::nullopt};
    auto result = session.accept(encoded({sent}), 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Accepted{sent, std::nullopt}));

    ASSERT_TRUE(session.accept(frame(9, 0), 0));
    ASSERT_TRUE(session.accept(frame(9, 1), 0));
    // After frames 0 and 1 the track expects 2. Without a restart at the new config, frame 0 of
    // epoch 10 would be refused as going backwards.
    ASSERT_TRUE(session.accept(config(10), 0));
    auto restarted = session.accept(frame(10, 0), 0);
    ASSERT_TRUE(restarted);
    // `get_if` gives a pointer, which is followed unchecked here: a result of another type would
    // crash the test instead of failing it.
    EXPECT_EQ(restarted->get_if<Accepted::Frame>()->gap, 0u);
}

TEST(IngestSession, FrameCarriesItsTimesTrackKeyAndGap) {
    IngestSession session = configured();
    auto video = session.accept(frame(1, 0, Track::video, true, 123'456), 777);
    ASSERT_TRUE(video);
    // The fields are offset, capture time, arrival time, track, key flag and gap. The offset is
    // empty because no Ping has come, and the arrival is the time given to `accept`, not one from
    // the message.
    EXPECT_EQ(*video, (Accepted{Accepted::Frame{std::nullopt, 123'456, 777, Track::video, true, 0},
                                std::nullopt}));

    // The first sound frame has number 2 while its track expects 0, so 0 and 1 count as skipped.
    // The video frame before it has no influence on that.
    auto sound = session.accept(frame(1, 2, Track::sound, false, 99), 800);
    ASSERT_TRUE(sound);
    EXPECT_EQ(*sound, (Accepted{Accepted::Frame{std::nullopt, 99, 800, Track::sound, false, 2},
                                std::nullopt}));
}

TEST(IngestSession, KeyFlagIsBitZeroOfItsByte) {
    for (std::uint8_t byte : {0, 1, 2, 3, 0xFE, 0xFF}) {
        // Cast to int, since a `uint8_t` would be printed as a character.
        SCOPED_TRACE(static_cast<int>(byte));
        // Every round sends sequence number 0, which a session used before would refuse as a
        // repeat.
        IngestSession session = configured();
        std::vector<std::uint8_t> message = frame(1, 0);
        // The byte follows the kind at 0, the epoch at 1 to 4 and the track at 5. Its other bits
        // are ignored: 2 and 0xFE are accepted as frames without the key flag, 3 and 0xFF as key
        // frames.
        message[6] = byte;
        auto result = session.accept(message, 0);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get_if<Accepted::Frame>()->key, (byte & 1) != 0);
    }
}

TEST(IngestSession, SequenceGapsAreCountedPerTrack) {
    IngestSession session = configured();
    for (std::uint32_t seq = 0; seq <= 10; ++seq) {
        ASSERT_TRUE(session.accept(frame(1, seq), 0));
    }
    // The track expects 11 after frames 0 to 10, so a jump to 15 skips 11, 12, 13 and 14.
    auto jump = session.accept(frame(1, 15), 0);
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->get_if<Accepted::Frame>()->gap, 4u);
    ASSERT_TRUE(session.accept(frame(1, 16), 0));
    ASSERT_TRUE(session.accept(frame(1, 0, Track::sound), 0));
    ASSERT_TRUE(session.accept(frame(1, 3, Track::sound), 0));

    // Eleven frames plus 15 and 16 make 13. Sound got 0 and 3, which is two frames with 1 and 2
    // missing; the video gap is not mixed in.
    EXPECT_EQ(session.frames(Track::video), 13u);
    EXPECT_EQ(session.missing(Track::video), 4u);
    EXPECT_EQ(session.frames(Track::sound), 2u);
    EXPECT_EQ(session.missing(Track::sound), 2u);
}

TEST(IngestSession, SequenceNumbersStartOverAfterTheLargest) {
    IngestSession session = configured();
    const std::uint32_t last = std::numeric_limits<std::uint32_t>::max();
    // A first frame may have a number far above 0: the numbers 0 to 4,294,967,294 are then
    // missing, which is 4,294,967,295 of them and still fits the 32-bit gap.
    auto top = session.accept(frame(1, last), 0);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->get_if<Accepted::Frame>()->gap, last);
    // The number expected after the largest wraps to 0, so this frame neither goes backwards nor
    // leaves a gap.
    auto wrapped = session.accept(frame(1, 0), 0);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->get_if<Accepted::Frame>()->gap, 0u);
}

// ---- clock probes ----

TEST(IngestSession, EveryPingIsAnsweredAtOnceWithAPong) {
    IngestSession session = configured();
    auto first = session.accept(ping(7, 5'000, 0, 0), 1'000'000);
    ASSERT_TRUE(first);
    // The Pong repeats the Ping's number and camera time and adds our arrival time. There is no
    // sample yet, as the camera can only report on a Pong it has already received.
    EXPECT_EQ(*first, (Accepted{Accepted::ClockProbe{std::nullopt},
                                wire::HubMessage{wire::Pong{7, 5'000, 1'000'000}}}));
    EXPECT_EQ(session.offset_us(), std::nullopt);
}

TEST(IngestSession, OnlyAPingThatReportsThePreviousPongGivesAClockSample) {
    struct Case {
        const char* name;
        // Whether Ping 7 was sent before the Ping under test.
        bool previous;
        std::uint32_t pong_seq;
        std::uint64_t pong_received_us;
        std::optional<ClockSample> sample;
    };
    // The previous Ping: seq 7, sent at 5,000 on the camera's clock, answered
    // at 1,000,000 on ours. Its Pong arrived at 5,600: round trip 600.
    const Case cases[] = {
        {"reports the previous pong", true, 7, 5'600, ClockSample{1'000'000, 600, 994'700}},
        {"no previous ping", false, 7, 5'600, std::nullopt},
        {"pong not received yet", true, 7, 0, std::nullopt},
        {"reports an older pong", true, 6, 5'600, std::nullopt},
        {"pong before its ping", true, 7, 4'999, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IngestSession session = configured();
        if (c.previous) {
            ASSERT_TRUE(session.accept(ping(7, 5'000, 0, 0), 1'000'000));
        }
        auto result = session.accept(ping(8, 6'000, c.pong_seq, c.pong_received_us), 1'000'700);
        ASSERT_TRUE(result);
        // The Pong goes out whether or not the report was usable; only the sample depends on it.
        // The sample is dated 1,000,000, when Ping 7 was answered, and not 1,000,700, when its
        // report came in.
        EXPECT_EQ(*result, (Accepted{Accepted::ClockProbe{c.sample},
                                     wire::HubMessage{wire::Pong{8, 6'000, 1'000'700}}}));
        EXPECT_EQ(session.offset_us(),
                  c.sample ? std::optional<std::int64_t>(c.sample->offset) : std::nullopt);
    }
}

TEST(IngestSession, FramesCarryTheEstimatedOffsetOnceThereIsOne) {
    IngestSession session = configured();
    auto before = session.accept(frame(1, 0), 10);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->get_if<Accepted::Frame>()->offset_us, std::nullopt);

    ASSERT_TRUE(session.accept(ping(1, 5'000, 0, 0), 1'000'000));
    // This Ping reports Pong 1 with the same times as in the test above, hence the offset 994,700.
    // It applies to frames accepted from now on.
    ASSERT_TRUE(session.accept(ping(2, 6'000, 1, 5'600), 1'001'000));
    auto after = session.accept(frame(1, 1), 1'002'000);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->get_if<Accepted::Frame>()->offset_us, 994'700);
}

// ---- statistics ----

Accepted::Frame video_at(std::uint64_t arrival_us, std::uint32_t gap = 0,
                         std::optional<std::int64_t> offset = std::nullopt,
                         std::uint64_t capture_us = 0) {
    // The fields stand in another order than the parameters. Capture and arrival have the same
    // type, so swapping them would compile and only show in the latencies.
    return Accepted::Frame{offset, capture_us, arrival_us, Track::video, false, gap};
}

TEST(HubStatsWindow, NothingBeforeTheFirstFrameOrHalfASecond) {
    HubStatsWindow window;
    // Without a frame no window is open, however late the tick comes.
    EXPECT_EQ(window.tick(10'000'000), std::nullopt);
    window.frame(video_at(10'000'000));
    // The window opens at the first frame, 10,000,000, so the tick one microsecond short of half a
    // second gives nothing and the next one does.
    EXPECT_EQ(window.tick(10'499'999), std::nullopt);
    EXPECT_TRUE(window.tick(10'500'000));
    // The window starts afresh at each statistics.
    EXPECT_EQ(window.tick(10'999'999), std::nullopt);
    EXPECT_TRUE(window.tick(11'000'000));
}

TEST(HubStatsWindow, SoundFramesAreNotCounted) {
    HubStatsWindow window;
    // The sound frame must not open a window either: the tick comes nearly two seconds later and
    // still gives nothing.
    window.frame(Accepted::Frame{std::nullopt, 0, 1'000, Track::sound, false, 3});
    EXPECT_EQ(window.tick(2'000'000), std::nullopt);
}

TEST(HubStatsWindow, LatenciesAreZeroWithoutAClockOffset) {
    HubStatsWindow window;
    // Sixteen frames, the last at 1,499,995, so the longest gap is the regular 33,333 and the 5 up
    // to the tick do not matter. The capture time 5 cannot be placed on our clock without an
    // offset.
    for (std::uint64_t i = 0; i <= 15; ++i) {
        window.frame(video_at(1'000'000 + i * 33'333, 0, std::nullopt, 5));
    }
    auto stats = window.tick(1'500'000);
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, (wire::HubStats{16, 0, 0, 0, 33'333, wire::Signal::good}));
}

TEST(HubStatsWindow, MedianAndP95AreTakenAtTheirRanks) {
    struct Case {
        std::vector<std::int64_t> latencies; // in arrival order
        std::uint32_t median;
        std::uint32_t p95;
    };
    // Falling from 20,000 to 1,000, so the ranks come out right only if the latencies are sorted
    // first.
    std::vector<std::int64_t> twenty;
    for (std::int64_t i = 20; i >= 1; --i) {
        twenty.push_back(i * 1'000);
    }
    // The rank is the share of the count, rounded up: of twenty values the median is the 10th and
    // p95 the 19th, and of two values the median is the lower one. Negative latencies keep their
    // place in the order but are reported as 0, and 5,000,000,000 is capped at the largest 32-bit
    // number.
    const Case cases[] = {
        {{4'000}, 4'000, 4'000},
        {{3'000, 1'000}, 1'000, 3'000},
        {{3'000, 1'000, 2'000}, 2'000, 3'000},
        {twenty, 10'000, 19'000},
        {{-5'000, -1}, 0, 0},
        {{-5'000, 7'000, 8'000}, 7'000, 8'000},
        {{5'000'000'000, 1}, 1, 4'294'967'295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.latencies));
        HubStatsWindow window;
        // Offset 1,000,000: a frame captured at `capture` on the camera's
        // clock arrives `latency` after capture + offset.
        std::uint64_t arrival = 100'000'000;
        for (std::int64_t latency : c.latencies) {
            // Unsigned arithmetic wraps, which the extreme cases rely on. A latency of -5,000 puts
            // the capture 5,000 later, and one of 5,000,000,000 takes it below zero and round to a
            // huge number, from which the subtraction modulo 2^64 still gives the latency back.
            const std::uint64_t capture = arrival - 1'000'000 - static_cast<std::uint64_t>(latency);
            window.frame(video_at(arrival, 0, 1'000'000, capture));
            arrival += 10'000;
        }
        // Exactly half a second after the first frame. Even twenty frames, 10,000 apart, end at
        // 100,190,000, well before it.
        auto stats = window.tick(100'500'000);
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->median_delay_us, c.median);
        EXPECT_EQ(stats->p95_delay_us, c.p95);
    }
}

TEST(HubStatsWindow, QualityFollowsTheLongestGapAndMissingFrames) {
    struct Case {
        const char* name;
        std::uint64_t step_us; // between frames, and from the last frame to the tick
        std::uint32_t gap;     // sequence numbers skipped before the second frame
        wire::Signal quality;
    };
    // Both limits are inclusive: up to 50,000 is good, up to 200,000 fair, and beyond that poor.
    // One missing frame makes the signal poor however smooth the arrivals are.
    const Case cases[] = {
        {"smooth", 33'333, 0, wire::Signal::good},
        {"gaps of exactly 50 ms", 50'000, 0, wire::Signal::good},
        {"gaps just over 50 ms", 50'001, 0, wire::Signal::fair},
        {"gaps of exactly 200 ms", 200'000, 0, wire::Signal::fair},
        {"gaps just over 200 ms", 200'001, 0, wire::Signal::poor},
        {"smooth but a frame missing", 33'333, 1, wire::Signal::poor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubStatsWindow window;
        std::uint64_t arrival = 1'000'000;
        // Ends with `arrival` one step after the last frame and at least half a second after the
        // first, so the tick there gives statistics and adds no gap longer than the step. With
        // steps of 200,001 the frames come at 1,000,000, 1,200,001 and 1,400,002 and the tick at
        // 1,600,003.
        for (int i = 0; arrival < 1'500'000; ++i) {
            window.frame(video_at(arrival, i == 1 ? c.gap : 0));
            arrival += c.step_us;
        }
        auto stats = window.tick(arrival);
        ASSERT_TRUE(stats);
        EXPECT_EQ(stats->max_gap_us, c.step_us);
        EXPECT_EQ(stats->signal, c.quality);
    }
}

TEST(HubStatsWindow, AStallUpToTheTickCountsAsAGap) {
    HubStatsWindow window;
    window.frame(video_at(1'000'000));
    window.frame(video_at(1'010'000));
    auto stats = window.tick(1'700'000);
    ASSERT_TRUE(stats);
    // The frames are only 10,000 apart; the 690,000 run from the last one, at 1,010,000, to the
    // tick.
    EXPECT_EQ(*stats, (wire::HubStats{2, 0, 0, 0, 690'000, wire::Signal::poor}));

    // A window without frames reports none, and the stall since the last one.
    auto empty = window.tick(2'700'000);
    ASSERT_TRUE(empty);
    // The last arrival outlives its window: 2,700,000 - 1,010,000 = 1,690,000.
    EXPECT_EQ(*empty, (wire::HubStats{0, 0, 0, 0, 1'690'000, wire::Signal::poor}));
}

TEST(HubStatsWindow, AnArrivalBeforeTheLastCountsAsNoGap) {
    HubStatsWindow window;
    window.frame(video_at(1'000'000));
    window.frame(video_at(900'000));
    auto stats = window.tick(1'500'000);
    ASSERT_TRUE(stats);
    // The step back from 1,000,000 to 900,000 must not wrap to a huge unsigned gap. The earlier
    // time does become the last arrival, so the gap up to the tick is 1,500,000 - 900,000.
    EXPECT_EQ(stats->max_gap_us, 600'000u);
}

TEST(HubStatsWindow, MissingTotalIsKeptWhileTheWindowsMissingIsNot) {
    HubStatsWindow window;
    // Frames every 10 ms over two windows; three skipped early in the first.
    std::uint64_t at = 1'000'000;
    for (int i = 0; i <= 50; ++i, at += 10'000) {
        window.frame(video_at(at, i == 1 ? 3 : 0));
    }
    auto first = window.tick(1'500'000);
    ASSERT_TRUE(first);
    // The last of the 51 frames arrives exactly at the tick and still belongs to this window.
    EXPECT_EQ(*first, (wire::HubStats{51, 3, 0, 0, 10'000, wire::Signal::poor}));

    for (int i = 0; i <= 50; ++i, at += 10'000) {
        window.frame(video_at(at));
    }
    auto second = window.tick(2'010'000);
    ASSERT_TRUE(second);
    // The count of 3 missing is the total since the start, whereas the signal looks at this window
    // alone and is good again.
    EXPECT_EQ(*second, (wire::HubStats{51, 3, 0, 0, 10'000, wire::Signal::good}));
}

TEST(HubStatsWindow, TotalsSaturateAt32Bits) {
    HubStatsWindow window;
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    // Each frame reports the largest gap there is, so their sum does not fit 32 bits. The arrival
    // time 0 is an ordinary time and opens the window.
    window.frame(video_at(0, most));
    window.frame(video_at(0, most));
    auto stats = window.tick(5'000'000'000);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->missing, most);
    // The stall of 5,000,000,000 up to the tick is capped in the same way.
    EXPECT_EQ(stats->max_gap_us, most);
    EXPECT_EQ(stats->signal, wire::Signal::poor);
}

// ---- ends of a connection ----

TEST(Closed, TheReasonFollowsTheCode) {
    struct Case {
        std::vector<std::uint8_t> payload;
        std::optional<std::string> reason;
    };
    // The first two bytes are the code, high byte first: 0x03E8 is 1000 and 0x0FA1 is 4001. A
    // payload with nothing after them has no reason. Bytes that are not UTF-8 become U+FFFD, and
    // the literal expected for it is split because an "a" right after \xBD would be read as
    // another hex digit.
    const Case cases[] = {
        {{}, std::nullopt},
        {{0x03}, std::nullopt},
        {{0x03, 0xE8}, std::nullopt},
        {{0x03, 0xE8, 'x'}, "x"},
        {{0x0F, 0xA1, 'b', 'y', 'e'}, "bye"},
        {{0x03, 0xE8, 0xC3, 0xA4}, "\xC3\xA4"},
        {{0x03, 0xE8, 0xFF, 'a'},
         "\xEF\xBF\xBD"
         "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.payload));
        EXPECT_EQ(closed(c.payload), c.reason);
    }
}

TEST(Unread, ReadFailuresBecomeOutcomeTexts) {
    struct Case {
        message_reader::ReadOutcome outcome;
        std::optional<std::string> text;
    };
    // The last two outcomes do not end a connection, so they have no text. The system's or the
    // decoder's own message is appended where the outcome brings one.
    const Case cases[] = {
        {message_reader::Ended{}, "the phone ended the connection"},
        {message_reader::IoFailure{"Connection reset by peer"},
         "the connection was lost: Connection reset by peer"},
        {message_reader::TooLong{}, "the phone sent a message too long"},
        {message_reader::Malformed{invalid("continuation without a message")},
         "the phone sent a bad message: continuation without a message"},
        {message_reader::NothingYet{}, std::nullopt},
        {message_reader::MessageView{2, {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome.index());
        EXPECT_EQ(unread(c.outcome), c.text);
    }
}

} // namespace
} // namespace camera_protocol::ingest
