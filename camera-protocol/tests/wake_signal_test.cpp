/*
 * Checks how a WakeSignal wait ends: by deadline, by a wake or by a stop, on one thread and then
 * across two. The long time limits are reached only when a signal is lost.
 */
#include "camera_protocol/wake_signal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using camera_protocol::WakeSignal;
using namespace std::chrono_literals;

TEST(WakeSignalTest, AWaitWithNothingSignalledEndsAtItsDeadline) {
    WakeSignal signal;
    EXPECT_EQ(signal.wait_for(1ms), WakeSignal::Waited::deadline);
    EXPECT_EQ(signal.wait_until(WakeSignal::Clock::now() - 1s), WakeSignal::Waited::deadline);
    EXPECT_FALSE(signal.stopped());
}

TEST(WakeSignalTest, AWakeBeforeTheWaitIsKeptAndUsedUpOnce) {
    WakeSignal signal;
    signal.wake();
    signal.wake();
    // Two wakes before the wait leave a single pending one, which this wait uses up.
    EXPECT_EQ(signal.wait_for(10s), WakeSignal::Waited::woken);
    EXPECT_EQ(signal.wait_for(1ms), WakeSignal::Waited::deadline);
}

TEST(WakeSignalTest, AStopIsStickyAndOutranksAWake) {
    WakeSignal signal;
    signal.wake();
    signal.stop();
    EXPECT_TRUE(signal.stopped());
    for (int wait = 0; wait < 3; ++wait) {
        EXPECT_EQ(signal.wait_for(10s), WakeSignal::Waited::stopped);
    }
}

TEST(WakeSignalTest, AWaitingThreadIsWokenAndThenStoppedFromAnother) {
    WakeSignal signal;
    WakeSignal first_done;
    WakeSignal::Waited first = WakeSignal::Waited::deadline;
    WakeSignal::Waited second = WakeSignal::Waited::deadline;
    std::thread waiter([&] {
        first = signal.wait_for(60s);
        first_done.wake();
        second = signal.wait_for(60s);
    });
    signal.wake();
    // Waiting here keeps the stop from arriving before the first wait has returned; as a stop
    // outranks a wake, first could otherwise be stopped.
    EXPECT_EQ(first_done.wait_for(60s), WakeSignal::Waited::woken);
    signal.stop();
    // The join makes both results readable without a lock.
    waiter.join();
    EXPECT_EQ(first, WakeSignal::Waited::woken);
    EXPECT_EQ(second, WakeSignal::Waited::stopped);
}

} // namespace
