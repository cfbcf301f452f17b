// The sender's flow control on its shared state, without a connection: the
// bit-rate steps, the overload rule and the wait for a key frame.
#include "camera_protocol/sender.hpp"
#include "sender_shared.hpp"

#include <ctime>
#include <gtest/gtest.h>

namespace camera_protocol::sender::detail {
namespace {

constexpr std::uint32_t frame_us = 20'000;
const std::vector<std::uint8_t> payload = {1, 2, 3};

MediaItem video(std::uint64_t pts_us, bool key = false, std::uint32_t duration = frame_us) {
    return MediaItem{payload, pts_us, pts_us, duration, MediaKind::video, key};
}
MediaItem sound(std::uint64_t pts_us, std::uint32_t duration = 21'333) {
    return MediaItem{payload, pts_us, pts_us, duration, MediaKind::sound, false};
}

// A connection streaming epoch 7, past its first key frame.
SharedState streaming(std::uint32_t max_bitrate = 10'000'000) {
    SharedState state;
    state.max_bitrate = max_bitrate;
    state.bitrate = max_bitrate;
    state.setup = StreamSetup{{1, 2}, 1920, 1080, 30, wire::VideoCodec::h264, std::nullopt};
    state.conn.emplace();
    begin_epoch(state, 7);
    submit(state, video(0, true), 0);
    state.conn->outgoing.clear();
    state.conn->queued_us = 0;
    state.keyframe_wanted = false;
    return state;
}

struct Queued {
    wire::Track track;
    std::uint32_t seq;
    std::uint64_t pts_us;
    bool key;
    friend bool operator==(const Queued&, const Queued&) = default;
};

std::vector<Queued> media(const SharedState& state) {
    std::vector<Queued> found;
    for (const Outgoing& o : state.conn->outgoing) {
        if (const auto* m = std::get_if<MediaFrame>(&o)) {
            found.push_back({m->head.track, m->head.seq, m->head.capture_us, m->head.key_frame});
        }
    }
    return found;
}

std::size_t controls(const SharedState& state) {
    std::size_t count = 0;
    for (const Outgoing& o : state.conn->outgoing) {
        count += std::holds_alternative<ControlMessage>(o) ? 1 : 0;
    }
    return count;
}

TEST(SenderFlow, ABacklogAbove100msLowersTheBitRateBy20PercentAtMostEvery500ms) {
    SharedState state = streaming(2'000'000);
    state.conn->queued_us = 150'000;
    std::vector<std::uint32_t> rates;
    for (std::uint64_t now = 1'000'000; now <= 3'000'000; now += 100'000) {
        submit(state, video(now), now);
        state.conn->queued_us = 150'000; // the hub stays behind
        rates.push_back(state.bitrate);
    }
    // 2.0 M, then 1.6 M at +0.5 s, 1.28 M at +1 s, then the floor.
    EXPECT_EQ(rates.front(), 1'600'000u);
    EXPECT_EQ(rates[4], 1'600'000u);
    EXPECT_EQ(rates[5], 1'280'000u);
    EXPECT_EQ(rates[10], 1'024'000u);
    EXPECT_EQ(rates.back(), MIN_BITRATE);
}

TEST(SenderFlow, ACalmConnectionRaisesTheBitRateBy15PercentAtMostOncePerSecondUpToTheMost) {
    SharedState state = streaming(1'500'000);
    state.bitrate = 1'000'000;
    std::vector<std::uint32_t> rates;
    for (std::uint64_t now = 0; now <= 4'000'000; now += 250'000) {
        submit(state, video(now), now);
        state.conn->queued_us = 0;
        rates.push_back(state.bitrate);
    }
    // Calm from 0: the first raise at 1 s, the next a second later, then the bound.
    EXPECT_EQ(rates[3], 1'000'000u);
    EXPECT_EQ(rates[4], 1'150'000u);
    EXPECT_EQ(rates[7], 1'150'000u);
    EXPECT_EQ(rates[8], 1'322'500u);
    EXPECT_EQ(rates.back(), 1'500'000u);

    // A middling backlog breaks the calm: the next raise needs a fresh second.
    state.bitrate = 1'000'000;
    state.conn->queued_us = 50'000;
    submit(state, video(5'000'000), 5'000'000);
    for (std::uint64_t now : {5'100'000, 6'000'000}) {
        state.conn->queued_us = 0;
        submit(state, video(now), now);
    }
    EXPECT_EQ(state.bitrate, 1'000'000u);
    state.conn->queued_us = 0;
    submit(state, video(6'100'000), 6'100'000);
    EXPECT_EQ(state.bitrate, 1'150'000u);
}

TEST(SenderFlow, AnOverloadDropsQueuedMediaAndWaitsForAKeyFrameWithSoundHeld) {
    SharedState state = streaming();
    for (std::uint64_t i = 1; i <= 12; ++i) {
        submit(state, video(i * frame_us), 0);
    }
    state.conn->outgoing.emplace_back(ControlMessage{name_bytes("kept")});
    ASSERT_EQ(state.conn->queued_us, 240'000u);

    // 240 ms queued and a 20 ms frame on top: past the limit.
    submit(state, video(13 * frame_us), 0);
    EXPECT_TRUE(media(state).empty());
    EXPECT_EQ(controls(state), 1u);
    EXPECT_EQ(state.conn->queued_us, 0u);
    EXPECT_EQ(state.dropped, 13u); // twelve queued and the frame itself
    EXPECT_TRUE(state.keyframe_wanted);

    // Sound waits for the key frame; of 14 held the oldest two are lost,
    // and those that end before the key frame's time are not sent.
    for (std::uint64_t i = 0; i < 14; ++i) {
        submit(state, sound(200'000 + i * 20'000, 20'000), 0);
    }
    submit(state, video(14 * frame_us), 0);
    EXPECT_EQ(state.dropped, 14u);
    submit(state, video(400'000, true), 0);
    // Video numbers go on from the twelve frames before; sound starts at 0.
    std::vector<Queued> expected = {{wire::Track::video, 13, 400'000, true}};
    for (std::uint64_t pts = 400'000; pts < 480'000; pts += 20'000) {
        expected.push_back(
            {wire::Track::sound, static_cast<std::uint32_t>(expected.size() - 1), pts, false});
    }
    EXPECT_EQ(media(state), expected);

    // After the restart, sound that ends before it is discarded quietly.
    submit(state, sound(380'000, 20'000), 0);
    submit(state, sound(500'000, 20'000), 0);
    EXPECT_EQ(media(state).back(), (Queued{wire::Track::sound, 4, 500'000, false}));
    EXPECT_EQ(media(state).size(), expected.size() + 1);
}

TEST(SenderFlow, ANewEpochStartsBothSequencesOverAndWaitsForAKeyFrame) {
    SharedState state = streaming();
    submit(state, video(frame_us), 0);
    submit(state, sound(frame_us), 0);
    state.dropped = 3;
    begin_epoch(state, 8);
    EXPECT_EQ(controls(state), 1u); // the StreamConfig
    EXPECT_TRUE(state.keyframe_wanted);
    EXPECT_EQ(state.dropped, 0u);
    submit(state, video(2 * frame_us), 0);
    EXPECT_EQ(state.dropped, 1u);
    submit(state, video(3 * frame_us, true), 0);
    auto queued = media(state);
    EXPECT_EQ(queued.back(), (Queued{wire::Track::video, 0, 3 * frame_us, true}));
    const auto& last = std::get<MediaFrame>(state.conn->outgoing.back());
    EXPECT_EQ(last.head.epoch, 8u);
}

TEST(SenderFlow, TheHubMustBeTheOneExpected) {
    struct Case {
        std::optional<std::string> name, id, expected_name, expected_id;
        std::optional<std::string> refusal;
    };
    const std::string address = "127.0.0.1:1432";
    const Case cases[] = {
        {"hub", "id-1", std::nullopt, std::nullopt, std::nullopt},
        {"hub", "id-1", std::nullopt, "id-1", std::nullopt},
        {"hub", "id-2", std::nullopt, "id-1",
         "the hub at 127.0.0.1:1432 is not the paired Orvanta"},
        {"hub", "id-2", "hub", "id-1", "the hub at 127.0.0.1:1432 is not hub"},
        {"hub", std::nullopt, std::nullopt, "id-1",
         "the hub at 127.0.0.1:1432 is not the paired Orvanta"},
        // The id decides when both are expected.
        {"other", "id-1", "hub", "id-1", std::nullopt},
        {"other", "id-1", "hub", std::nullopt, "the hub at 127.0.0.1:1432 is not hub"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrong_hub(c.name, c.id, address, c.expected_name, c.expected_id), c.refusal);
    }
}

TEST(SenderFlow, EpochsIncreaseAndFollowTheWallClock) {
    const std::uint32_t first = next_epoch();
    const std::uint32_t second = next_epoch();
    EXPECT_EQ(second, first + 1);
    EXPECT_GE(first, static_cast<std::uint32_t>(std::time(nullptr)) - 1);
}

} // namespace
} // namespace camera_protocol::sender::detail
