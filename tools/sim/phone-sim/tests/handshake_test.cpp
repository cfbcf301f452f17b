/*
 * Runs a phone with various options and plays the plug-in against it over loopback, checking the
 * upgrade request, the reaction to the answer and the first messages. The tests dial the phone's
 * port, then either admit or refuse it, and compare what arrives with what is expected. Log lines
 * serve as a second witness, and as the signal that the phone has reached a certain point. Where a
 * line must be absent, the check comes after an event by which it would have appeared.
 */
#include "phone_fixture.hpp"

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/ws.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace phone_sim {
namespace {

namespace ws = camera_protocol::ws;
using testing::admitted;
using testing::events;
using testing::phone_options;
using testing::PluginSide;
using testing::RunningPhone;

// Runs one phone per set of arguments and checks the headers twice: as the parsed identity and as
// the raw text, which shows the encoding itself.
TEST(PhoneSimHandshake, TheRequestAsksForTheIngestAndNamesTheCameraAsTold) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<ws::CameraIdentity> identity;
        std::string raw_name; // as the header carries it; empty: no header
    };
    // In the first case a space becomes %20, the slash %2F and the letter ä, two bytes in UTF-8,
    // %C3%A4. "other:cam9" gives no name, so the id stands in for it.
    const Case cases[] = {
        {{}, ws::CameraIdentity{"Platform B/ä phone", "cam7"}, "Platform%20B%2F%C3%A4%20phone"},
        {{"--identity", "other:cam9:Spare phone"},
         ws::CameraIdentity{"Spare phone", "cam9"},
         "Spare%20phone"},
        {{"--identity", "other:cam9"}, ws::CameraIdentity{"cam9", "cam9"}, "cam9"},
        {{"--no-identity"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Names the case in failure messages; the case without arguments has no first one to use.
        const std::string label = c.arguments.empty() ? "own" : c.arguments.front();
        RunningPhone phone(phone_options(c.arguments));
        ASSERT_TRUE(phone.running());
        auto plugin = PluginSide::dial(phone.port());
        ASSERT_TRUE(plugin) << label << ": " << plugin.error();
        const std::string& head = plugin->request_head();
        EXPECT_TRUE(head.starts_with("GET /local/camera/v1/ingest HTTP/1.1\r\n")) << head;
        EXPECT_EQ(ws::header(head, "Host"), "127.0.0.1:" + std::to_string(phone.port()));
        EXPECT_EQ(ws::header(head, "Upgrade"), "websocket");
        EXPECT_EQ(ws::header(head, "Connection"), "Upgrade");
        EXPECT_EQ(ws::header(head, "Sec-WebSocket-Version"), "13");
        // Compares optionals, so --no-identity passes only if no identity was read at all.
        EXPECT_EQ(plugin->request().camera, c.identity) << label;
        if (c.raw_name.empty()) {
            EXPECT_FALSE(ws::header(head, "brannovale-camera")) << label;
            EXPECT_FALSE(ws::header(head, "brannovale-camera-id")) << label;
        } else {
            EXPECT_EQ(ws::header(head, "brannovale-camera"), c.raw_name) << label;
        }

        ASSERT_TRUE(plugin->admit());
        EXPECT_TRUE(phone.wait_logged(
            "connection 1: admitted by Studio Mac/1 (0123456789abcdef0123456789abcdef)"))
            << label;
        auto hello = plugin->next_camera_message();
        ASSERT_TRUE(hello) << label << ": " << hello.error();
        // The Hello names the phone's real camera in all four cases: --identity and --no-identity
        // change the headers alone.
        EXPECT_EQ(testing::event(*hello), "hello 5 cam7 phone Platform B/ä phone") << label;
    }
}

TEST(PhoneSimHandshake, ARefusalIsLoggedAndTheConnectionClosed) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto plugin = PluginSide::dial(phone.port());
    ASSERT_TRUE(plugin) << plugin.error();
    ASSERT_TRUE(plugin->refuse());
    EXPECT_TRUE(phone.wait_logged("connection 1: refused: HTTP/1.1 503 Service Unavailable"));
    // Checked without waiting: the answer's line has to be in the log by the time the refusal's
    // is.
    EXPECT_TRUE(phone.logged("connection 1: answer: HTTP/1.1 503 Service Unavailable"));
    auto after = plugin->next();
    ASSERT_FALSE(after) << "opcode " << static_cast<int>(after->opcode);
    // The end of the stream, not a timeout, shows that the phone closed the connection itself.
    EXPECT_EQ(after.error().kind, camera_protocol::IoKind::unexpected_end);
    EXPECT_FALSE(phone.logged("streaming as"));
}

TEST(PhoneSimHandshake, AnAdmissionIsLoggedWithItsStatusLine) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto plugin = admitted(phone.port());
    ASSERT_TRUE(plugin) << plugin.error();
    EXPECT_TRUE(phone.wait_logged("connection 1: opened"));
    EXPECT_TRUE(phone.wait_logged("connection 1: answer: HTTP/1.1 101 Switching Protocols"));
    EXPECT_TRUE(phone.wait_logged("connection 1: admitted by"));
}

TEST(PhoneSimHandshake, WithoutARequestThePhoneSendsNothingUntilTheConnectionEnds) {
    RunningPhone phone(phone_options({"--no-request"}));
    ASSERT_TRUE(phone.running());
    {
        // The socket lives in this inner block, so leaving the block closes it, and that is the
        // end of connection the phone logs below.
        auto socket = sim_common::testing::connect_loopback(phone.port());
        ASSERT_TRUE(socket) << socket.error();
        EXPECT_TRUE(phone.wait_logged("connection 1: taken without asking to stream"));
        // Waits 300 ms; a false result means the time ran out with nothing to read, neither a
        // request nor the end of the connection.
        auto ready = camera_protocol::message_reader::readable(*socket, 300'000);
        ASSERT_TRUE(ready) << ready.error();
        EXPECT_FALSE(*ready);
        // What the plug-in sends meanwhile is taken and dropped.
        const std::string hello = "GET / HTTP/1.1\r\n\r\n";
        ASSERT_TRUE(socket->write_all(
            std::span(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size())));
    }
    EXPECT_TRUE(phone.wait_logged("connection 1: the plug-in ended the connection"));
    EXPECT_FALSE(phone.logged("answer:"));
}

TEST(PhoneSimHandshake, WithoutAStreamAnAdmittedPhoneOnlyReads) {
    RunningPhone phone(phone_options({"--no-stream"}));
    ASSERT_TRUE(phone.running());
    auto plugin = admitted(phone.port());
    ASSERT_TRUE(plugin) << plugin.error();
    EXPECT_TRUE(phone.wait_logged("connection 1: admitted, sending nothing"));
    // Long enough for a streaming phone to have sent its Hello and several frames.
    auto nothing = plugin->next(std::chrono::milliseconds(300));
    EXPECT_FALSE(nothing) << "opcode " << static_cast<int>(nothing->opcode);
    ASSERT_TRUE(plugin->send_close(1000, "done"));
    EXPECT_TRUE(phone.wait_logged("connection 1: close 1000 done"));
    EXPECT_TRUE(phone.wait_logged("connection 1: gone"));
    // Looked up once the connection is gone, when no later line could still prove it wrong.
    EXPECT_FALSE(phone.logged("streaming as"));
}

// Reads as many events as a case expects and compares them in order, so whatever comes after them
// is not checked.
TEST(PhoneSimHandshake, OpeningMessagesAndTheirFaults) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    const std::string hello = " cam7 phone Platform B/ä phone";
    const std::string config = "config 1 160x90 aac";
    // --frame-before-config moves frame 0 ahead of the config, and the stream goes on with 1.
    // --repeat-seq-after 3 sends three frames and gives the fourth seq 2 again, so 3 is missing
    // and 4 follows.
    const Case cases[] = {
        {{}, {"hello 5" + hello, "controls 128", config, "video 0 key", "video 1", "video 2"}},
        {{"--hello-version", "6"}, {"hello 6" + hello, "controls 128", config}},
        {{"--hello-version", "4"}, {"hello 4" + hello, "controls 128", config}},
        {{"--controls-without-sound-bit"}, {"hello 5" + hello, "controls 0", config}},
        {{"--frame-before-config"},
         {"hello 5" + hello, "controls 128", "video 0 key", config, "video 1"}},
        {{"--repeat-seq-after", "3"},
         {"hello 5" + hello, "controls 128", config, "video 0 key", "video 1", "video 2", "video 2",
          "video 4"}},
    };
    for (const Case& c : cases) {
        const std::string label = c.arguments.empty() ? "plain" : c.arguments.front();
        RunningPhone phone(phone_options(c.arguments));
        ASSERT_TRUE(phone.running());
        auto plugin = admitted(phone.port());
        ASSERT_TRUE(plugin) << label << ": " << plugin.error();
        EXPECT_EQ(events(*plugin, c.expected.size()), c.expected) << label;
    }
}

// Both connections are admitted before either is read, so a phone that served them one after the
// other would fail on the second.
TEST(PhoneSimHandshake, SeveralConnectionsAreServedAtOnce) {
    RunningPhone phone(phone_options());
    ASSERT_TRUE(phone.running());
    auto first = admitted(phone.port());
    ASSERT_TRUE(first) << first.error();
    auto second = admitted(phone.port());
    ASSERT_TRUE(second) << second.error();
    // Pointers, so that the loop reads from the two connections themselves and not from copies.
    for (PluginSide* plugin : {&*first, &*second}) {
        auto seen = events(*plugin, 4);
        ASSERT_EQ(seen.size(), 4u);
        // The first three events are the Hello, the Controls and the config, which puts the first
        // frame at index 3. Both connections start at seq 0 with a key frame, as their streams are
        // separate.
        EXPECT_EQ(seen[3], "video 0 key");
    }
    EXPECT_TRUE(phone.logged("connection 1: admitted by"));
    EXPECT_TRUE(phone.logged("connection 2: admitted by"));
}

} // namespace
} // namespace phone_sim
