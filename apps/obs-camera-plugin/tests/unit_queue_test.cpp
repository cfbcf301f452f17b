#include "camera/queue.hpp"

#include <gtest/gtest.h>

namespace obs_camera_plugin::camera::queue {
namespace {

struct Item {
    Stamps stamps;
};

std::deque<Item> due_at(std::initializer_list<std::uint64_t> dues) {
    std::deque<Item> items;
    for (std::uint64_t due : dues) {
        Item item;
        item.stamps.due_us = due;
        items.push_back(item);
    }
    return items;
}

std::vector<std::uint64_t> dues(const std::deque<Item>& items) {
    std::vector<std::uint64_t> found;
    for (const Item& item : items) {
        found.push_back(item.stamps.due_us);
    }
    return found;
}

TEST(Queue, KeepGrowsWithTheFrameRate) {
    const std::pair<std::uint16_t, std::size_t> cases[] = {
        {0, 2}, {1, 2}, {5, 2}, {6, 3}, {30, 7}, {60, 13}, {100, 13},
    };
    for (auto [fps, keep] : cases) {
        EXPECT_EQ(keep_for(fps), keep) << fps;
    }
}

TEST(Queue, TrimDropsStalePicturesThenThinsTheInterior) {
    struct Case {
        std::initializer_list<std::uint64_t> before;
        std::size_t limit;
        std::uint64_t now;
        std::vector<std::uint64_t> after;
    };
    const Case cases[] = {
        // The picture due at 20 ms has the closest neighbours (15 ms apart).
        {{0, 10'000, 20'000, 25'000, 40'000}, 4, 0, {0, 10'000, 25'000, 40'000}},
        // Thinning down to two still keeps the first and the last.
        {{0, 10'000, 20'000, 25'000, 40'000}, 0, 0, {0, 40'000}},
        // Once a later picture is due, the ones before it are stale.
        {{0, 10'000, 20'000, 30'000}, 4, 20'000, {20'000, 30'000}},
        // A single picture is never stale, however late.
        {{0}, 0, 50'000, {0}},
        // Ties go to the first candidate.
        {{0, 10'000, 20'000, 30'000}, 3, 0, {0, 20'000, 30'000}},
    };
    for (const Case& c : cases) {
        auto items = due_at(c.before);
        std::optional<TimingLog> no_log;
        trim(items, c.limit, c.now, no_log);
        EXPECT_EQ(dues(items), c.after);
    }
}

TEST(Queue, ScheduleNeverGoesBackwards) {
    camera_protocol::Hold hold(33'333);
    // The first picture: hold = 33,333 margin over a 5 ms delay.
    Schedule first = schedule(hold, 1'000'000, 1'005'000, 0);
    EXPECT_TRUE(first.valid);
    EXPECT_EQ(first.due_us, 1'000'000 + 5'000 + 33'333);
    // A picture whose hold would put it before the previous one is given the
    // previous due time.
    Schedule second = schedule(hold, 1'000'100, 1'006'000, first.due_us + 10'000);
    EXPECT_EQ(second.due_us, first.due_us + 10'000);
    // Never before its own decode time.
    camera_protocol::Hold fresh(33'333);
    Schedule early = schedule(fresh, 2'000'000, 1'000'000, 0);
    EXPECT_GE(early.due_us, 1'000'000u);
}

} // namespace
} // namespace obs_camera_plugin::camera::queue
