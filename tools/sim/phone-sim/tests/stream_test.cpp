/*
 * Tests the stream of a phone running inside the test process, with the test acting as the
 * plug-in. Each test starts a phone, admits its connection, then reads messages and sends hub
 * messages, and compares what arrives with the phone's log or its capture log. The helpers at the
 * top pass over messages a test does not ask for, since pictures and Pings keep coming between the
 * interesting ones. Their loops are bounded, so a message that never comes fails the test instead
 * of hanging it.
 */
#include "phone_fixture.hpp"
#include "stream_reading.hpp"

#include "sim_common/close_frame.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace phone_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
using sim_common::testing::expect_loop_pictures;
using sim_common::testing::read_capture_log;
using sim_common::testing::sound_until;
using sim_common::testing::TempPath;
using testing::admitted;
using testing::phone_options;
using testing::PluginSide;
using testing::RunningPhone;

// The next camera message for which `wanted` holds, passing over a few others.
// A Frame's data views `plugin` until its next read.
template <class Wanted>
std::optional<wire::CameraMessage> next_where(PluginSide& plugin, Wanted wanted) {
    // A failed read and a used-up bound both record a failure and return none. ADD_FAILURE is
    // needed because the ASSERT macros work only in functions that return void; callers stop by
    // asserting on the result.
    for (int messages = 0; messages < 20; ++messages) {
        auto message = plugin.next_camera_message();
        if (!message) {
            ADD_FAILURE() << message.error();
            return std::nullopt;
        }
        if (wanted(*message)) {
            return std::move(message).value();
        }
    }
    ADD_FAILURE() << "not among the next 20 messages";
    return std::nullopt;
}

// Passes over what precedes the config and returns a copy of it, so the result stays usable after
// the message is gone.
std::optional<wire::StreamConfig> read_to_config(PluginSide& plugin) {
    auto message = next_where(plugin, [](const wire::CameraMessage& m) {
        return m.get_if<wire::StreamConfig>() != nullptr;
    });
    return message ? std::optional(*message->get_if<wire::StreamConfig>()) : std::nullopt;
}

// The next video frame's head; its data is left out, as it views the last read.
std::optional<wire::Frame> next_video(PluginSide& plugin) {
    auto message = next_where(plugin, [](const wire::CameraMessage& m) {
        const auto* frame = m.get_if<wire::Frame>();
        return frame != nullptr && frame->track == wire::Track::video;
    });
    if (!message) {
        return std::nullopt;
    }
    wire::Frame head = *message->get_if<wire::Frame>();
    head.data = {};
    return head;
}

// Reads until the phone's close frame, passing over what streams before it.
std::optional<sim_common::CloseFrame> read_to_close(PluginSide& plugin) {
    // With sound off, about 30 pictures and one Ping arrive each second, so 400 messages are
    // roughly 13 seconds of stream.
    for (int messages = 0; messages < 400; ++messages) {
        auto message = plugin.next();
        if (!message) {
            ADD_FAILURE() << message.error().message;
            return std::nullopt;
        }
        if (message->opcode == ws::opcode::close) {
            return sim_common::read_close(message->payload);
        }
    }
    ADD_FAILURE() << "no close frame";
    return std::nullopt;
}

TEST(PhoneSimStream, PicturesFromTheLoopInRealTime) {
    // Declared outside the inner block so that the path outlives the phone and the log can be read
    // once the phone is gone.
    TempPath capture_log;
    {
        RunningPhone phone(phone_options({"--capture-log", capture_log.path()}));
        ASSERT_TRUE(phone.running());
        auto plugin = admitted(phone.port());
        ASSERT_TRUE(plugin) << plugin.error();
        auto config = read_to_config(*plugin);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->epoch, 1u);
        EXPECT_EQ(config->codec, wire::VideoCodec::h264);
        EXPECT_EQ(config->width, 160);
        EXPECT_EQ(config->fps, 30);
        ASSERT_TRUE(config->sound);
        EXPECT_EQ(config->sound->sample_rate, 48000u);
        EXPECT_EQ(config->sound->channels, 2);
        expect_loop_pictures(*plugin, *config, 8);
    }
    auto lines = read_capture_log(capture_log.path());
    // A minimum, because the phone goes on streaming after the last picture the test reads and may
    // log more lines.
    ASSERT_GE(lines.size(), 7u);
    // Sequence number and loop index agree only during the first pass: one second at 30 fps makes
    // 30 pictures, so seq 30 would be index 0 again.
    for (std::uint32_t seq = 0; seq < 7; ++seq) {
        EXPECT_EQ(lines[seq].seq, seq);
        EXPECT_EQ(lines[seq].index, seq);
        EXPECT_EQ(lines[seq].connection, 1u);
        EXPECT_EQ(lines[seq].camera, "cam7");
    }
}

TEST(PhoneSimStream, PingsEverySecondReportTheLastPong) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto plugin = admitted(phone.port());
    ASSERT_TRUE(plugin) << plugin.error();
    std::vector<wire::Ping> pings;
    // Three Pings a second apart arrive among roughly 100 messages, so 300 leaves ample room.
    for (int messages = 0; messages < 300 && pings.size() < 3; ++messages) {
        auto message = plugin->next_camera_message();
        ASSERT_TRUE(message) << message.error();
        const auto* ping = message->get_if<wire::Ping>();
        if (ping == nullptr) {
            continue;
        }
        pings.push_back(*ping);
        // The first answer carries the right seq but a camera_us one too high, so a phone that
        // matched on seq alone would accept it. The second answer echoes both values and must be
        // accepted.
        if (pings.size() == 1) {
            // Not this Ping's: ignored, so the next Ping reports no Pong.
            ASSERT_TRUE(
                plugin->send(wire::HubMessage{wire::Pong{ping->seq, ping->camera_us + 1, 5}}));
        } else if (pings.size() == 2) {
            ASSERT_TRUE(plugin->send(wire::HubMessage{wire::Pong{ping->seq, ping->camera_us, 9}}));
        }
    }
    ASSERT_EQ(pings.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pings[i].seq, i + 1);
    }
    // The interval is one second, and 100 ms are allowed for jitter: a Ping sent late followed by
    // one on time makes a shorter gap.
    EXPECT_GE(pings[1].camera_us - pings[0].camera_us, 900'000u);
    EXPECT_GE(pings[2].camera_us - pings[1].camera_us, 900'000u);
    EXPECT_EQ(pings[0].pong_seq, 0u);
    EXPECT_EQ(pings[0].pong_received_us, 0u);
    // Still zero, because the only Pong sent before this Ping was the mismatched one.
    EXPECT_EQ(pings[1].pong_seq, 0u);
    EXPECT_EQ(pings[1].pong_received_us, 0u);
    EXPECT_EQ(pings[2].pong_seq, 2u);
    // The Pong's arrival must lie between the Ping it answers, number 2, and the Ping that reports
    // it, number 3. The times can be compared because the phone stamps all of them; the 9 sent in
    // the Pong plays no part.
    EXPECT_GT(pings[2].pong_received_us, pings[1].camera_us);
    EXPECT_LT(pings[2].pong_received_us, pings[2].camera_us);
    EXPECT_TRUE(phone.logged("Pong seq=1 (not the one awaited, ignored)"));
    EXPECT_TRUE(phone.logged("Pong seq=2"));
}

TEST(PhoneSimStream, AKeyFrameRequestJumpsToTheLoopsNextKeyFrame) {
    TempPath capture_log;
    std::uint32_t key_seq = 0;
    {
        // Key frames at loop indices 0 and 15 of 30.
        RunningPhone phone(
            phone_options({"--capture-log", capture_log.path()}, "id=cam7,size=160x90,keyint=15"));
        ASSERT_TRUE(phone.running());
        auto plugin = admitted(phone.port());
        ASSERT_TRUE(plugin) << plugin.error();
        std::optional<wire::Frame> frame;
        // Reads past picture 0, itself a key frame, up to seq 2, so that the search below starts
        // from a picture that is not one.
        do {
            frame = next_video(*plugin);
            ASSERT_TRUE(frame);
        } while (frame->seq < 2);
        ASSERT_TRUE(plugin->send(wire::HubMessage{wire::KeyFrameRequest{}}));
        ASSERT_TRUE(phone.wait_logged("connection 1: KeyFrameRequest"));
        // Pictures sent before the request took effect may still be on their way, so up to six
        // more are read before the key frame has to be there.
        for (int frames = 0; frames < 6 && !frame->key_frame; ++frames) {
            frame = next_video(*plugin);
            ASSERT_TRUE(frame);
        }
        ASSERT_TRUE(frame->key_frame);
        key_seq = frame->seq;
        // Far ahead of the loop's own next key frame at seq 15.
        EXPECT_LT(key_seq, 10u);
        // The jump changes the position in the loop but not the numbering: the next picture takes
        // the next seq and is an ordinary one.
        auto after = next_video(*plugin);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->seq, key_seq + 1);
        EXPECT_FALSE(after->key_frame);
    }
    // The key frame was the loop's picture 15, and the loop went on from there.
    auto lines = read_capture_log(capture_log.path());
    // The loop below reads up to line key_seq + 1, so at least key_seq + 2 lines are needed.
    ASSERT_GT(lines.size(), key_seq + 1);
    for (std::uint32_t seq = 0; seq <= key_seq + 1; ++seq) {
        EXPECT_EQ(lines[seq].seq, seq);
        // With key_seq 4, for example, seq 0 to 3 are indices 0 to 3, seq 4 is index 15 and seq 5
        // is index 16.
        EXPECT_EQ(lines[seq].index, seq < key_seq ? seq : 15 + seq - key_seq) << "seq " << seq;
    }
}

TEST(PhoneSimStream, SoundFlowsOnlyWhileWanted) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto plugin = admitted(phone.port());
    ASSERT_TRUE(plugin) << plugin.error();
    // Sound is off until the plug-in asks for it, even though the camera has a sound track.
    EXPECT_TRUE(sound_until(*plugin, 10).empty());

    ASSERT_TRUE(plugin->send(wire::HubMessage{wire::SoundWanted{true}}));
    sound_until(*plugin, 2); // what was on its way
    auto on = sound_until(*plugin, 10);
    // About 1.4 sound packets per picture at 48 kHz and 30 fps.
    ASSERT_GE(on.size(), 8u);
    // Checks for gaps without fixing the first number, since the read before this one has already
    // taken some packets.
    for (std::size_t i = 1; i < on.size(); ++i) {
        EXPECT_EQ(on[i], on[i - 1] + 1);
    }

    ASSERT_TRUE(plugin->send(wire::HubMessage{wire::SoundWanted{false}}));
    // Packets sent before the phone handled the switch may still arrive here, so this result is
    // dropped and only the next read must be free of sound.
    sound_until(*plugin, 5);
    EXPECT_TRUE(sound_until(*plugin, 15).empty());
    EXPECT_TRUE(phone.logged("connection 1: SoundWanted wanted=1"));
    EXPECT_TRUE(phone.logged("connection 1: SoundWanted wanted=0"));
}

TEST(PhoneSimStream, EveryHubMessageIsLoggedAndACloseAnswered) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto plugin = admitted(phone.port());
    ASSERT_TRUE(read_to_config(*plugin));
    // The log line expected below shows the first two values and the signal, where fair appears as
    // 2.
    wire::HubStats stats{30, 2, 40'000, 90'000, 50'000, wire::Signal::fair};
    ASSERT_TRUE(plugin->send(wire::HubMessage{stats}));
    ASSERT_TRUE(plugin->send(wire::HubMessage{wire::BitRate{2'000'000}}));
    ASSERT_TRUE(plugin->send(wire::HubMessage{wire::HubName{"Studio"}}));
    // The first byte is the tag: 0x99 is the 153 in the expected log line. The phone has to ignore
    // the message and keep the connection, or the close sent next would go unanswered.
    const std::uint8_t unknown[] = {0x99, 1, 2};
    ASSERT_TRUE(plugin->send_bytes(unknown));
    ASSERT_TRUE(plugin->send_close(1000, "the feed was closed"));

    auto close = read_to_close(*plugin);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 1000);
    // Waiting for the end of the connection first lets the lines below be checked without waits,
    // as they belong to messages sent before it.
    EXPECT_TRUE(phone.wait_logged("connection 1: gone"));
    const char* lines[] = {"connection 1: HubStats frames=30 missing=2 signal=2",
                           "connection 1: BitRate bits_per_second=2000000",
                           "connection 1: HubName name=Studio",
                           "connection 1: a message with tag 153, ignored",
                           "connection 1: close 1000 the feed was closed"};
    for (const char* line : lines) {
        EXPECT_TRUE(phone.logged(line)) << line;
    }
}

TEST(PhoneSimStream, TheStreamEndsAsTheFaultsSay) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::uint16_t> close_code; // none: silence, the connection stays
        std::string reason;
        std::string logged;
    };
    const Case cases[] = {
        {{"--close-after-seconds", "0.3", "--close-reason", "battery low"},
         1000,
         "battery low",
         "connection 1: closing: battery low"},
        {{"--silent-after-seconds", "0.3"}, std::nullopt, "", "connection 1: silent from now on"},
    };
    for (const Case& c : cases) {
        RunningPhone phone(phone_options(c.arguments));
        ASSERT_TRUE(phone.running());
        auto plugin = admitted(phone.port());
        ASSERT_TRUE(plugin) << plugin.error();
        // The presence of a code selects the check: with one, the phone must close by itself;
        // without one, it must fall silent.
        if (c.close_code) {
            auto close = read_to_close(*plugin);
            ASSERT_TRUE(close);
            EXPECT_EQ(close->code, c.close_code);
            EXPECT_EQ(close->reason, c.reason);
        } else {
            // Messages stop coming; a read then waits in vain.
            std::optional<camera_protocol::IoError> quiet;
            for (int messages = 0; messages < 200 && !quiet; ++messages) {
                // Pictures come about 33 ms apart, so 600 ms without a message means silence and
                // not a late picture.
                auto message = plugin->next(std::chrono::milliseconds(600));
                if (!message) {
                    quiet = message.error();
                } else {
                    // Until the silence begins there are only binary messages; a close frame here
                    // would mean that the phone ended the stream.
                    EXPECT_EQ(message->opcode, ws::opcode::binary);
                }
            }
            ASSERT_TRUE(quiet);
            // would_block is the error of a read that ran out of time, which tells silence from a
            // connection that was closed or broken.
            EXPECT_EQ(quiet->kind, camera_protocol::IoKind::would_block) << quiet->message;
        }
        EXPECT_TRUE(phone.wait_logged(c.logged)) << c.logged;
        // Still answering a close; both ends finish the closing handshake.
        ASSERT_TRUE(plugin->send_close(1000, ""));
        EXPECT_TRUE(phone.wait_logged("connection 1: gone")) << c.logged;
    }
}

TEST(PhoneSimStream, StoppingClosesEveryStream) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto plugin = admitted(phone.port());
    ASSERT_TRUE(plugin) << plugin.error();
    // One picture read first proves that the stream is running when the stop is requested.
    ASSERT_TRUE(next_video(*plugin));
    // The stop is requested here and stop() comes last, so that the test can read the close frame
    // and answer it in between.
    phone.request_stop();
    auto close = read_to_close(*plugin);
    ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 1001);
    EXPECT_EQ(close->reason, "phone-sim is stopping");
    ASSERT_TRUE(plugin->send_close(1001, ""));
    phone.stop();
    EXPECT_TRUE(phone.logged("stopping"));
}

} // namespace
} // namespace phone_sim
