/*
 * Checks what a watcher's queue keeps, what it drops and how it reports its end. Messages are told
 * apart by the mark byte that fills their payload, so a drained queue reads as a list of marks in
 * order. The tests start no threads, so the outcome follows from the order of the calls alone.
 */
#include "watcher_queue.hpp"

#include <gtest/gtest.h>

#include <string>

namespace hub_sim {
namespace {

// The payload is `bytes` copies of `mark`; it must hold at least one byte, since drain reads the
// first.
RelayedMessage message(RelayedKind kind, bool key, std::size_t bytes, std::uint8_t mark) {
    return RelayedMessage{std::make_shared<const std::vector<std::uint8_t>>(bytes, mark), kind,
                          key};
}
RelayedMessage video(std::uint8_t mark, bool key = false, std::size_t bytes = 100) {
    return message(RelayedKind::video, key, bytes, mark);
}

// The marks of everything queued, in order.
std::vector<int> drain(WatcherQueue& queue) {
    std::vector<int> marks;
    while (true) {
        // The drop total in each result is ignored here, so tests read it with a further take once
        // the queue is empty.
        auto taken = queue.take(0);
        if (!taken.message) {
            return marks;
        }
        marks.push_back(taken.message->payload->front());
    }
}

TEST(HubSimWatcherQueue, SoundOnlyWhileWanted) {
    WatcherQueue queue(false);
    queue.push(video(1, true));
    // Sound is not wanted yet, so mark 2 is neither queued nor counted in the drop total checked
    // at the end.
    queue.push(message(RelayedKind::sound, true, 10, 2));
    queue.set_sound(true);
    queue.push(message(RelayedKind::sound, true, 10, 3));
    queue.push(video(4));
    EXPECT_EQ(drain(queue), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(queue.take(0).dropped, 0u);
}

TEST(HubSimWatcherQueue, WhenFullFramesAreDroppedUntilAKeyFrame) {
    struct Case {
        std::string name;
        std::size_t frame_bytes; // fills the queue by count or by bytes
        std::size_t fit;         // frames that fit
    };
    // Both rows end with the queue exactly at a limit: MAX_MESSAGES small frames, or four frames
    // of a quarter of MAX_BYTES each.
    const Case cases[] = {
        {"by count", 100, WatcherQueue::MAX_MESSAGES},
        {"by bytes", WatcherQueue::MAX_BYTES / 4, 4},
    };
    for (const Case& c : cases) {
        WatcherQueue queue(true);
        for (std::size_t i = 0; i < c.fit; ++i) {
            queue.push(video(1, i == 0, c.frame_bytes));
        }
        queue.push(video(2, false, c.frame_bytes)); // does not fit
        // The watcher takes two: room again, but no key frame yet, so frames
        // are still dropped, sound too.
        ASSERT_EQ(queue.take(0).dropped, 1u) << c.name;
        ASSERT_TRUE(queue.take(0).message) << c.name;
        queue.push(video(3, false, c.frame_bytes));
        queue.push(message(RelayedKind::sound, true, 10, 4));
        queue.push(video(5, true, c.frame_bytes));
        queue.push(video(6, false, c.frame_bytes));
        // Two frames were taken and only 5 and 6 were let in, so the queue is back at `fit`
        // messages.
        std::vector<int> marks = drain(queue);
        ASSERT_EQ(marks.size(), c.fit) << c.name;
        EXPECT_EQ(marks[marks.size() - 2], 5) << c.name;
        EXPECT_EQ(marks.back(), 6) << c.name;
        // The total runs on across takes: mark 2 when full, then 3 and 4 while waiting for the key
        // frame.
        EXPECT_EQ(queue.take(0).dropped, 3u) << c.name;
    }
}

TEST(HubSimWatcherQueue, AStreamConfigIsAlwaysTaken) {
    WatcherQueue queue(false);
    for (std::size_t i = 0; i < WatcherQueue::MAX_MESSAGES; ++i) {
        queue.push(video(1, i == 0));
    }
    // The queue is full: the old stream's frames make way for the new one.
    queue.push(message(RelayedKind::config, false, 50, 7));
    queue.push(video(8, false));
    queue.push(video(9, true));
    EXPECT_EQ(drain(queue), (std::vector<int>{7, 9}));
    // Every queued frame was thrown out for the config, and mark 8 was refused because the new
    // stream had not yet had a key frame.
    EXPECT_EQ(queue.take(0).dropped, WatcherQueue::MAX_MESSAGES + 1);

    // With room to spare, a config displaces nothing and starts no wait for a key frame, so the
    // plain frame 3 is kept.
    WatcherQueue roomy(false);
    roomy.push(video(1, true));
    roomy.push(message(RelayedKind::config, false, 50, 2));
    roomy.push(video(3));
    EXPECT_EQ(drain(roomy), (std::vector<int>{1, 2, 3}));
}

TEST(HubSimWatcherQueue, EndsAfterWhatIsQueued) {
    WatcherQueue queue(false);
    queue.push(video(1, true));
    queue.end();
    // Pushed after the end, so it never comes out: the second take finds no message.
    queue.push(video(2));
    auto first = queue.take(0);
    ASSERT_TRUE(first.message);
    EXPECT_FALSE(first.ended);
    auto last = queue.take(1'000'000); // ended: no wait
    EXPECT_FALSE(last.message);
    EXPECT_TRUE(last.ended);

    // On a queue that has not ended, running out of time gives neither a message nor the end.
    WatcherQueue open(false);
    auto nothing = open.take(1000);
    EXPECT_FALSE(nothing.message);
    EXPECT_FALSE(nothing.ended);
}

} // namespace
} // namespace hub_sim
