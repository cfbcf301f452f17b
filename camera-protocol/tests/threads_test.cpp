/*
 * Checks that a started thread carries its name, and that a ThreadSet joins its threads when
 * asked, when reaping and when it is destroyed. WakeSignals hold threads at a known point, so the
 * tests decide when a body may return; the 60 s limits only keep a broken signal from hanging
 * them.
 */
#include "camera_protocol/threads.hpp"
#include "camera_protocol/wake_signal.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>

namespace {

using camera_protocol::ThreadSet;
using camera_protocol::WakeSignal;
using namespace std::chrono_literals;

std::string this_thread_name() {
    // Linux keeps thread names to 16 bytes, the closing zero included.
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    return name.data();
}

TEST(StartThreadTest, TheThreadCarriesItsNameCutToFifteenBytes) {
    struct Case {
        const char* given;
        std::string seen;
    };
    // The first name is exactly 15 bytes long and must survive whole; the second is cut.
    for (const Case& each : {Case{"camera-usb-dial", "camera-usb-dial"},
                             Case{"brannovale-direct-attempt", "brannovale-dire"}}) {
        std::string seen;
        auto started =
            camera_protocol::start_thread(each.given, [&] { seen = this_thread_name(); });
        ASSERT_TRUE(started) << started.error();
        // The join makes it safe to read `seen`, which the thread wrote.
        started->join();
        EXPECT_EQ(seen, each.seen) << each.given;
    }
}

TEST(ThreadSetTest, ReapJoinsOnlyTheFinishedThreads) {
    ThreadSet threads;
    WakeSignal release;
    WakeSignal quick_done;
    ASSERT_TRUE(threads.start("held", [&] { release.wait_for(60s); }));
    ASSERT_TRUE(threads.start("quick", [&] { quick_done.wake(); }));
    ASSERT_EQ(quick_done.wait_for(60s), WakeSignal::Waited::woken);
    // The quick body has returned, but its thread marks itself finished just
    // after; reaping until it is joined is bounded by the held thread.
    for (int tries = 0; tries < 60'000 && threads.size() > 1; ++tries) {
        threads.reap();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(threads.size(), 1u);
    // Reaping left the held thread alone; it has to be released before `join_all`, which would
    // otherwise wait out its 60 s.
    release.stop();
    threads.join_all();
    EXPECT_EQ(threads.size(), 0u);
}

TEST(ThreadSetTest, DroppingTheSetWaitsForEveryThread) {
    std::atomic<int> ended{0};
    // Declared outside the block so that it outlives the threads waiting on it.
    WakeSignal release;
    {
        ThreadSet threads;
        for (int each = 0; each < 3; ++each) {
            ASSERT_TRUE(threads.start("worker", [&] {
                release.wait_for(60s);
                ended.fetch_add(1);
            }));
        }
        EXPECT_EQ(threads.size(), 3u);
        release.stop();
    }
    EXPECT_EQ(ended.load(), 3);
}

} // namespace
