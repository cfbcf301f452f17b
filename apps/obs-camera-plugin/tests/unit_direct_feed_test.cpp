// Feeds and subscribers: queue limits, overflow, sound, waking.
#include "camera_protocol/clock.hpp"
#include "direct/feed.hpp"
#include "direct/refusal.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace obs_camera_plugin::direct {
namespace {

using camera_protocol::now_us;

// The tag is the first byte and the low 16 bits of n follow, low byte first: bytes(3, 258) holds
// 3, 2, 1. Each call makes a new buffer, so tests can tell messages apart by pointer even when
// their contents are equal.
SharedBytes bytes(std::uint8_t tag, std::uint32_t n) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{
        tag, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
}

std::shared_ptr<Subscriber> make(bool sound) {
    auto made = Subscriber::create(sound);
    EXPECT_TRUE(made.has_value());
    return std::move(made).value();
}

// Takes everything queued without waiting.
std::vector<SharedBytes> drain(Subscriber& subscriber) {
    std::vector<SharedBytes> out;
    // Asking queued() first keeps next() from being called on an empty queue. A result without a
    // message ends the loop too, so it cannot spin while queued() stays above zero.
    while (subscriber.queued() > 0) {
        auto next = subscriber.next(0);
        if (!next.message) {
            break;
        }
        out.push_back(*next.message);
    }
    return out;
}

TEST(Subscriber, StartsWaitingWithNoSoundWish) {
    auto s = make(false);
    EXPECT_TRUE(s->waiting());
    EXPECT_FALSE(s->ended());
    // sound() tells what the subscriber was created with. sound_on is a separate switch that a
    // feed reads when its wishes are taken, and it starts off.
    EXPECT_FALSE(s->sound_on.load());
    EXPECT_FALSE(s->sound());
    EXPECT_EQ(s->limit(), 31u);
    EXPECT_EQ(make(true)->limit(), 55u);
    EXPECT_TRUE(make(true)->sound());
}

TEST(Subscriber, FirstMessagesAreConfigThenKeyFrame) {
    Feed feed("cam");
    auto s = make(false);
    feed.join(s);
    auto config = bytes(2, 0);
    // Frames before any configuration are dropped, key or not.
    EXPECT_FALSE(feed.hand(FrameKind::key_video, bytes(3, 1)));
    EXPECT_EQ(s->queued(), 0u);
    // The feed keeps the configuration but queues nothing for a waiting subscriber. The next key
    // frame brings both.
    EXPECT_FALSE(feed.hand(FrameKind::config, config));
    EXPECT_EQ(s->queued(), 0u);
    // A delta frame while waiting is dropped.
    EXPECT_FALSE(feed.hand(FrameKind::video, bytes(3, 2)));
    EXPECT_EQ(s->queued(), 0u);
    auto key = bytes(3, 3);
    // This ends the wait: the stored configuration is queued first, then the key frame. From here
    // delta frames are accepted, which gives the three messages drained below.
    EXPECT_FALSE(feed.hand(FrameKind::key_video, key));
    auto delta = bytes(3, 4);
    EXPECT_FALSE(feed.hand(FrameKind::video, delta));
    auto got = drain(*s);
    ASSERT_EQ(got.size(), 3u);
    // Shared, not copied.
    EXPECT_EQ(got[0].get(), config.get());
    EXPECT_EQ(got[1].get(), key.get());
    EXPECT_EQ(got[2].get(), delta.get());
    EXPECT_FALSE(s->waiting());
}

// A subscriber already receiving goes back to waiting on a new configuration, so a delta frame
// after it is dropped. The configuration itself is held back until the next key frame, and the old
// one is not sent again.
TEST(Subscriber, NewConfigurationMakesEverySubscriberWaitAgain) {
    Feed feed("cam");
    auto s = make(false);
    feed.join(s);
    feed.hand(FrameKind::config, bytes(2, 0));
    feed.hand(FrameKind::key_video, bytes(3, 1));
    drain(*s);
    auto second = bytes(2, 9);
    feed.hand(FrameKind::config, second);
    EXPECT_TRUE(s->waiting());
    feed.hand(FrameKind::video, bytes(3, 2));
    EXPECT_EQ(s->queued(), 0u);
    auto key = bytes(3, 3);
    feed.hand(FrameKind::key_video, key);
    auto got = drain(*s);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get(), second.get());
    EXPECT_EQ(got[1].get(), key.get());
}

// Fills the queue to exactly its limit, then goes one over. hand() returns true when a key frame
// must be asked of the source, so the false results while filling matter as much as the single
// true one.
void overflow_case(bool sound, std::size_t limit) {
    Feed feed("cam");
    auto s = make(sound);
    feed.join(s);
    auto config = bytes(2, 0);
    feed.hand(FrameKind::config, config);
    feed.hand(FrameKind::key_video, bytes(3, 0));
    // The configuration and key frame already take two places, so 29 delta frames (n from 1 to 29)
    // fill a limit of 31, and 53 fill a limit of 55.
    for (std::uint32_t n = 1; s->queued() < limit; ++n) {
        EXPECT_FALSE(feed.hand(FrameKind::video, bytes(3, n)));
    }
    EXPECT_EQ(s->queued(), limit);
    // One more: the queue is emptied, the frame dropped, a key frame asked for.
    EXPECT_TRUE(feed.hand(FrameKind::video, bytes(3, 100)));
    EXPECT_EQ(s->queued(), 0u);
    EXPECT_TRUE(s->waiting());
    // A following delta frame is dropped.
    EXPECT_FALSE(feed.hand(FrameKind::video, bytes(3, 101)));
    EXPECT_EQ(s->queued(), 0u);
    // The next key frame comes after the configuration.
    auto key = bytes(3, 102);
    EXPECT_FALSE(feed.hand(FrameKind::key_video, key));
    auto got = drain(*s);
    ASSERT_EQ(got.size(), 2u);
    // The same configuration object comes back although the overflow emptied the queue, because
    // the feed holds its own reference to it.
    EXPECT_EQ(got[0].get(), config.get());
    EXPECT_EQ(got[1].get(), key.get());
}

TEST(Subscriber, OverflowAt31WithoutSound) {
    overflow_case(false, 31);
}

TEST(Subscriber, OverflowAt55WithSound) {
    overflow_case(true, 55);
}

// Large messages overflow the queue by their bytes long before their count:
// a stalled source holds at most 32 MiB of a phone's pictures.
TEST(Subscriber, OverflowAt32MiBQueued) {
    Feed feed("cam");
    auto s = make(true);
    feed.join(s);
    const auto big = [](std::uint8_t tag) {
        // Round brackets choose the vector constructor taking a count and a value: 4 << 20 is
        // 4,194,304 bytes, each equal to tag.
        return std::make_shared<const std::vector<std::uint8_t>>(std::size_t{4} << 20, tag);
    };
    feed.hand(FrameKind::config, bytes(2, 0));
    EXPECT_FALSE(feed.hand(FrameKind::key_video, big(1)));
    // Six delta frames join the key frame: 7 × 4 MiB is 28 MiB, far below the 55 messages a sound
    // subscriber may queue.
    for (int n = 2; n <= 7; ++n) {
        EXPECT_FALSE(feed.hand(FrameKind::video, big(0))) << n;
    }
    // 28 MiB queued: a sound packet still fits, the next 4 MiB does not.
    EXPECT_FALSE(feed.hand(FrameKind::sound, bytes(4, 1)));
    // Nine messages are the configuration, the key frame, six delta frames and the sound packet.
    // The two small ones add 3 bytes each, so another 4 MiB would come to 32 MiB and 6 bytes.
    EXPECT_EQ(s->queued(), 9u);
    EXPECT_TRUE(feed.hand(FrameKind::video, big(0)));
    EXPECT_EQ(s->queued(), 0u);
    EXPECT_TRUE(s->waiting());

    // Taking messages gives their bytes back.
    feed.hand(FrameKind::config, bytes(2, 1));
    EXPECT_FALSE(feed.hand(FrameKind::key_video, big(1)));
    // Each round adds one 4 MiB frame and takes one message, so after the first round 8 MiB stays
    // queued between rounds. In all 160 MiB passes through. If taking a message did not lower the
    // byte count, the limit would be hit within the first eight rounds.
    for (int round = 0; round < 40; ++round) {
        EXPECT_FALSE(feed.hand(FrameKind::video, big(0))) << round;
        ASSERT_TRUE(s->next(0).message.has_value());
    }
}

TEST(Subscriber, KeyFrameWhileWaitingWithAFullQueueEmptiesItFirst) {
    Feed feed("cam");
    auto s = make(false);
    feed.join(s);
    auto config = bytes(2, 0);
    feed.hand(FrameKind::config, config);
    feed.hand(FrameKind::key_video, bytes(3, 0));
    for (std::uint32_t n = 1; s->queued() < 30; ++n) {
        feed.hand(FrameKind::video, bytes(3, n));
    }
    // 30 queued (more than 31 - 2): a new configuration and key frame empty
    // the queue before they are appended.
    feed.hand(FrameKind::config, config);
    auto key = bytes(3, 50);
    feed.hand(FrameKind::key_video, key);
    EXPECT_EQ(s->queued(), 2u);
    auto got = drain(*s);
    EXPECT_EQ(got[1].get(), key.get());
}

TEST(Subscriber, KeyFrameWhileWaitingKeepsASmallQueue) {
    Feed feed("cam");
    auto s = make(false);
    feed.join(s);
    feed.hand(FrameKind::config, bytes(2, 0));
    feed.hand(FrameKind::key_video, bytes(3, 0));
    for (std::uint32_t n = 1; s->queued() < 29; ++n) {
        feed.hand(FrameKind::video, bytes(3, n));
    }
    feed.hand(FrameKind::config, bytes(2, 1));
    feed.hand(FrameKind::key_video, bytes(3, 50));
    // The boundary on the other side: 29 old messages plus the configuration and key frame make
    // exactly 31, so nothing is thrown away.
    EXPECT_EQ(s->queued(), 31u);
}

TEST(Subscriber, SoundOnlyForSoundSubscribersAndNotWhileWaiting) {
    Feed feed("cam");
    auto quiet = make(false);
    auto loud = make(true);
    feed.join(quiet);
    feed.join(loud);
    feed.hand(FrameKind::config, bytes(2, 0));
    // Waiting: sound is dropped.
    EXPECT_FALSE(feed.hand(FrameKind::sound, bytes(3, 1)));
    EXPECT_EQ(loud->queued(), 0u);
    feed.hand(FrameKind::key_video, bytes(3, 2));
    auto sound = bytes(3, 3);
    EXPECT_FALSE(feed.hand(FrameKind::sound, sound));
    // The subscriber without sound holds only the configuration and key frame. The same hand()
    // call gave the sound packet to the other one, so the choice is made for each subscriber.
    EXPECT_EQ(quiet->queued(), 2u);
    auto got = drain(*loud);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].get(), sound.get());
}

TEST(Subscriber, SoundOverflowEmptiesAndAsksForAKeyFrame) {
    Feed feed("cam");
    auto loud = make(true);
    feed.join(loud);
    feed.hand(FrameKind::config, bytes(2, 0));
    feed.hand(FrameKind::key_video, bytes(3, 0));
    for (std::uint32_t n = 1; loud->queued() < 55; ++n) {
        EXPECT_FALSE(feed.hand(FrameKind::sound, bytes(4, n)));
    }
    // The overflow is caused by sound, but the queue it empties also held the pictures, so a key
    // frame is needed here just as after a video overflow.
    EXPECT_TRUE(feed.hand(FrameKind::sound, bytes(4, 99)));
    EXPECT_EQ(loud->queued(), 0u);
    EXPECT_TRUE(loud->waiting());
}

TEST(Subscriber, NextWaitsAtMostItsTime) {
    auto s = make(false);
    auto start = now_us();
    // The time is in microseconds: 60 ms here. The lower bound allows 5 ms for timer rounding, the
    // upper one allows for a busy machine.
    auto next = s->next(60'000);
    auto took = now_us() - start;
    EXPECT_FALSE(next.ended);
    EXPECT_FALSE(next.message);
    EXPECT_GE(took, 55'000u);
    EXPECT_LT(took, 400'000u);
}

TEST(Subscriber, NextReturnsEarlyWhenAMessageArrives) {
    Feed feed("cam");
    auto s = make(false);
    feed.join(s);
    // The configuration is handed over before the thread starts and queues nothing, so next()
    // really has to wait. The key frame then queues both, and the message returned is the
    // configuration, with tag 2.
    feed.hand(FrameKind::config, bytes(2, 0));
    std::thread handing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        feed.hand(FrameKind::key_video, bytes(3, 1));
    });
    auto start = now_us();
    auto next = s->next(5'000'000);
    // The thread is joined before any ASSERT, since a failing ASSERT leaves the test at once and
    // destroying a joinable thread terminates the program.
    handing.join();
    EXPECT_LT(now_us() - start, 2'000'000u);
    ASSERT_TRUE(next.message);
    EXPECT_EQ((**next.message)[0], 2);
}

TEST(Subscriber, WakeWhileWaitingReturnsAtOnceNotEnded) {
    auto s = make(false);
    std::thread waking([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s->wake();
    });
    auto start = now_us();
    auto next = s->next(5'000'000);
    waking.join();
    EXPECT_LT(now_us() - start, 2'000'000u);
    EXPECT_FALSE(next.ended);
    EXPECT_FALSE(next.message);
    // The wake is used up: the next call waits again.
    start = now_us();
    s->next(30'000);
    EXPECT_GE(now_us() - start, 25'000u);
}

TEST(Subscriber, WakeBeforeNextMakesItReturnAtOnce) {
    auto s = make(false);
    s->wake();
    auto start = now_us();
    auto next = s->next(5'000'000);
    EXPECT_LT(now_us() - start, 100'000u);
    EXPECT_FALSE(next.ended);
    EXPECT_FALSE(next.message);
}

TEST(Subscriber, TwoWakesWriteOneByte) {
    auto s = make(false);
    s->wake();
    s->wake();
    EXPECT_TRUE(s->signalled());
    // The second wake finds the first still unanswered and adds no byte, so repeated wakes cannot
    // pile up in the channel.
    EXPECT_EQ(s->pending_wake_bytes(), 1u);
    s->next(0);
    // A second call drains the byte.
    s->next(0);
    EXPECT_FALSE(s->signalled());
    EXPECT_EQ(s->pending_wake_bytes(), 0u);
}

TEST(Subscriber, EndWakesAndStaysEnded) {
    auto s = make(false);
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s->end();
    });
    auto start = now_us();
    auto next = s->next(5'000'000);
    ending.join();
    EXPECT_LT(now_us() - start, 2'000'000u);
    EXPECT_TRUE(next.ended);
    // Unlike a wake, which one call uses up, the end is reported by every later call, and at once,
    // without using the 1 s it may wait.
    for (int i = 0; i < 3; ++i) {
        start = now_us();
        EXPECT_TRUE(s->next(1'000'000).ended);
        EXPECT_LT(now_us() - start, 100'000u);
    }
}

TEST(Subscriber, QueuedMessagesComeBeforeTheEnd) {
    Feed feed("cam");
    auto s = make(false);
    feed.join(s);
    feed.hand(FrameKind::config, bytes(2, 0));
    feed.hand(FrameKind::key_video, bytes(3, 1));
    // Ending the feed ends its subscribers but leaves their queues alone. The two queued messages
    // come out first with ended false, and only the third call reports the end.
    feed.end();
    auto first = s->next(0);
    EXPECT_FALSE(first.ended);
    EXPECT_TRUE(first.message);
    EXPECT_TRUE(s->next(0).message);
    EXPECT_TRUE(s->next(0).ended);
}

TEST(Feed, StatusStartsWaitingAndSetStatusWakes) {
    Feed feed("cam");
    EXPECT_EQ(feed.id(), "cam");
    EXPECT_TRUE(std::holds_alternative<DirectStatus::Waiting>(feed.status()));
    auto s = make(false);
    feed.join(s);
    feed.set_status(DirectStatus::Streaming{});
    EXPECT_TRUE(std::holds_alternative<DirectStatus::Streaming>(feed.status()));
    auto start = now_us();
    // The status change reaches the subscriber as a plain wake: next() returns long before its 5
    // s, without an end. The caller then reads the new status from the feed.
    auto next = s->next(5'000'000);
    EXPECT_LT(now_us() - start, 100'000u);
    EXPECT_FALSE(next.ended);
}

TEST(Feed, JoiningAStreamingFeedAsksForAKeyFrame) {
    Feed feed("cam");
    auto first = make(false);
    feed.join(first);
    // No configuration or frame has been handed over yet, so this join has no running stream to
    // catch up with and asks for nothing.
    EXPECT_FALSE(feed.take_wishes().key_frame_wanted);
    auto config = bytes(2, 0);
    feed.hand(FrameKind::config, config);
    feed.hand(FrameKind::key_video, bytes(3, 1));
    feed.hand(FrameKind::video, bytes(3, 2));
    auto second = make(false);
    feed.join(second);
    auto wishes = feed.take_wishes();
    EXPECT_TRUE(wishes.key_frame_wanted);
    // Taking the wishes clears the key frame wish, so one join leads to one request.
    EXPECT_FALSE(feed.take_wishes().key_frame_wanted);
    // Nothing until the next key frame, then the stored configuration first.
    feed.hand(FrameKind::video, bytes(3, 3));
    EXPECT_EQ(second->queued(), 0u);
    auto key = bytes(3, 4);
    feed.hand(FrameKind::key_video, key);
    auto got = drain(*second);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].get(), config.get());
    EXPECT_EQ(got[1].get(), key.get());
    // The first subscriber got one configuration, two key frames and two delta frames. It was not
    // waiting when the second key frame came, so the configuration was not repeated.
    EXPECT_EQ(drain(*first).size(), 5u);
}

TEST(Feed, SoundWishIsAnySubscribers) {
    Feed feed("cam");
    auto a = make(true);
    auto b = make(true);
    feed.join(a);
    feed.join(b);
    // Both were created with sound, but that alone does not count. The wish follows sound_on, and
    // one subscriber that sets it is enough.
    EXPECT_FALSE(feed.take_wishes().sound_wanted);
    b->sound_on.store(true);
    EXPECT_TRUE(feed.take_wishes().sound_wanted);
}

TEST(Feed, JoiningAnEndedFeedEndsAtOnce) {
    Feed feed("cam");
    feed.end();
    EXPECT_TRUE(feed.ended());
    auto s = make(false);
    feed.join(s);
    auto start = now_us();
    EXPECT_TRUE(s->next(1'000'000).ended);
    EXPECT_LT(now_us() - start, 100'000u);
}

TEST(Feed, EndSetsEndedWithoutReasonOnlyWhileWaitingOrAdmitted) {
    {
        Feed feed("cam");
        feed.set_status(DirectStatus::Admitted{std::make_shared<const std::string>("Phone")});
        feed.end();
        auto status = feed.status();
        ASSERT_TRUE(std::holds_alternative<DirectStatus::Ended>(status));
        EXPECT_EQ(std::get<DirectStatus::Ended>(status).reason, nullptr);
    }
    {
        Feed feed("cam");
        feed.set_status(DirectStatus::Streaming{});
        feed.end();
        // A streaming status is left as it is, so status() alone does not show that end() was
        // called.
        EXPECT_TRUE(std::holds_alternative<DirectStatus::Streaming>(feed.status()));
    }
    {
        Feed feed("cam");
        feed.set_status(DirectStatus::Ended{std::make_shared<const std::string>("bye")});
        feed.end();
        auto status = feed.status();
        ASSERT_TRUE(std::holds_alternative<DirectStatus::Ended>(status));
        // A reason set before end() is kept and not replaced by the null reason used in the first
        // case.
        EXPECT_EQ(*std::get<DirectStatus::Ended>(status).reason, "bye");
    }
}

TEST(Feed, LeavingClosesOnlyWhenNoneRemains) {
    Feed feed("cam");
    auto a = make(false);
    auto b = make(false);
    feed.join(a);
    feed.join(b);
    // leave() takes the plain pointer to find the subscriber and returns true only for the last
    // one to go, which also closes the feed.
    EXPECT_FALSE(feed.leave(a.get()));
    EXPECT_FALSE(feed.closed());
    EXPECT_TRUE(feed.leave(b.get()));
    EXPECT_TRUE(feed.closed());
}

TEST(Feed, HandOverSlot) {
    Feed feed("cam");
    EXPECT_FALSE(feed.take_handover());
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    camera_protocol::Socket ours(pair[0]);
    CableHandover handed;
    handed.device = 7;
    handed.connection = camera_protocol::Socket(pair[1]);
    feed.put_handover(std::move(handed));
    // Taking moves the handover out and leaves the slot empty, so a second take finds nothing.
    auto taken = feed.take_handover();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->device, 7u);
    EXPECT_FALSE(feed.take_handover());
    // Turning a handed connection away answers 503 and closes it.
    turn_away(taken->connection);
    std::string answer;
    std::uint8_t chunk[128];
    // The answer may arrive in pieces, so reading goes on until the end of the stream or an error.
    // That end must come from turn_away() closing the connection: taken is still in scope, so its
    // destructor would come too late.
    while (true) {
        auto got = ours.read_some(chunk);
        if (!got || *got == 0) {
            break;
        }
        answer.append(reinterpret_cast<const char*>(chunk), *got);
    }
    EXPECT_EQ(answer, "HTTP/1.1 503 Service Unavailable\r\n\r\n");
}

} // namespace
} // namespace obs_camera_plugin::direct
