// The faults after which a phone never streams again on its connection:
// garbage instead of messages, and a phone that vanishes mid-frame (once per
// phone-sim; its next connection streams as usual).
#include "faults.hpp"
#include "phone_fixture.hpp"
#include "stream_reading.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace phone_sim {
namespace {

using testing::admitted;
using testing::phone_options;
using testing::PluginSide;
using testing::RunningPhone;

// Reads messages until one fails to read; that failure. Garbage may well
// read as a few frames of any kind first.
std::optional<camera_protocol::IoError> first_failure(PluginSide& plugin) {
    for (int messages = 0; messages < 500; ++messages) {
        auto message = plugin.next(std::chrono::milliseconds(600));
        if (!message) {
            return message.error();
        }
    }
    return std::nullopt;
}

TEST(PhoneSimFaults, GarbageIsTheSameOnEveryRunAndNotAllAlike) {
    std::uint32_t first = 0x9e3779b9;
    std::uint32_t second = 0x9e3779b9;
    auto bytes = garbage(first, 4096);
    EXPECT_EQ(bytes, garbage(second, 4096));
    std::set<std::uint8_t> distinct(bytes.begin(), bytes.end());
    EXPECT_GT(distinct.size(), 200u);
}

TEST(PhoneSimFaults, GarbageFollowsTheMessagesOnEveryConnection) {
    RunningPhone phone(phone_options({"--garbage-after-seconds", "0.3"}));
    ASSERT_TRUE(phone.running());
    for (int connection = 0; connection < 2; ++connection) {
        auto plugin = admitted(phone.port());
        ASSERT_TRUE(plugin) << plugin.error();
        auto hello = plugin->next_camera_message();
        ASSERT_TRUE(hello) << hello.error();
        // Frames that do not read: a reserved bit, a forbidden length, or a
        // payload that never ends.
        auto failed = first_failure(*plugin);
        ASSERT_TRUE(failed) << connection;
    }
}

TEST(PhoneSimFaults, APhoneVanishesMidFrameOnceAndStreamsOnItsNextConnection) {
    RunningPhone phone(phone_options({"--vanish-mid-frame-after-seconds", "0.3"}));
    ASSERT_TRUE(phone.running());
    auto vanishing = admitted(phone.port());
    ASSERT_TRUE(vanishing) << vanishing.error();
    // Half a frame, then nothing: the read waits in vain.
    auto failed = first_failure(*vanishing);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, camera_protocol::IoKind::would_block) << failed->message;

    auto next = admitted(phone.port());
    ASSERT_TRUE(next) << next.error();
    auto events = testing::events(*next, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].rfind("hello", 0), 0u) << events[0];
    std::size_t videos = 0;
    for (int messages = 0; messages < 60; ++messages) {
        auto message = next->next_camera_message();
        ASSERT_TRUE(message) << message.error();
        videos += message->get_if<camera_protocol::wire::Frame>() != nullptr ? 1 : 0;
    }
    EXPECT_GT(videos, 20u) << "the second connection streams past the vanishing point";
}

} // namespace
} // namespace phone_sim
