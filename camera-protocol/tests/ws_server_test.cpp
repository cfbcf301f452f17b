/*
 * Checks the server side of the WebSocket handshake: read_request takes a request head from a
 * socket within a time limit, parse_request turns the text into a path, a key and an optional
 * camera, and accept writes the 101 response. In the socket pairs the first end plays the camera
 * and the second end is the one under test. The last test runs the whole sequence against the real
 * client handshake on another thread, then sends one message through the new connection.
 */
#include "camera_protocol/ws.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

namespace camera_protocol::ws {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::Feeder;
using test::socket_pair;
using test::span_of;

// The example key of RFC 6455, so the accept value expected in the response test is the one
// printed there.
constexpr std::string_view SAMPLE_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view OBS_ID = "0123456789abcdef0123456789abcdef";
constexpr std::size_t LIMIT = 8 << 20;

// `extra` must be whole header lines, each with its own line end, because the closing blank line
// follows directly. `line` comes without one.
std::string request_head(std::string_view extra = "",
                         std::string_view line = "GET /local/camera/v1/ingest HTTP/1.1") {
    return std::string(line) +
           "\r\nHost: 127.0.0.1:1432\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: " +
           std::string(SAMPLE_KEY) + "\r\nSec-WebSocket-Version: 13\r\n" + std::string(extra) +
           "\r\n";
}

// The request arrives whole, a byte per write, or cut in two at every offset;
// either way the frame right behind it stays in the stream.
TEST(ReadRequest, ReadsTheHeadExactlyHoweverItArrives) {
    // Behind the head comes a masked binary frame of three bytes with the key 1 2 3 4: 0x60 ^ 1,
    // 0x60 ^ 2 and 0x60 ^ 3 give "abc". The frame has no zero byte, which would end the literal
    // early when it is appended as a C string.
    std::string stream = request_head("brannovale-camera: Cam%201%2F%C3%A4\r\n"
                                      "brannovale-camera-id: ABC-1\r\n") +
                         "\x82\x83\x01\x02\x03\x04" + "\x60\x60\x60";
    // No cuts means a single write of everything; the loop then adds one delivery for each offset
    // inside the stream.
    std::vector<std::vector<std::size_t>> deliveries{{}, Feeder::every_byte(stream.size())};
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        deliveries.push_back({cut});
    }
    for (const auto& cuts : deliveries) {
        auto [client, server] = socket_pair();
        // Declared after the sockets, so its thread is joined before the client end closes.
        Feeder feeder(client, stream, cuts);
        auto request = read_request(server, 2s);
        ASSERT_TRUE(request) << request.error().message;
        EXPECT_EQ(*request, (Request{"/local/camera/v1/ingest", std::string(SAMPLE_KEY),
                                     CameraIdentity{"Cam 1/ä", "ABC-1"}}));
        // read_request leaves the socket without a read timeout, so a new one is needed to keep a
        // lost frame from hanging the test.
        ASSERT_TRUE(server.set_read_timeout(Duration(2s)));
        auto message = read_message(server, LIMIT);
        ASSERT_TRUE(message) << message.error().message;
        // Had read_request taken even one byte beyond the blank line, this frame would come out
        // damaged or short.
        EXPECT_EQ(*message, (Message{opcode::binary, bytes_of("abc")}));
    }
}

// The server end starts with the two seconds set by socket_pair, so a zero afterwards, which means
// reads may block without limit, shows that read_request reset it.
TEST(ReadRequest, ClearsTheReadTimeout) {
    auto [client, server] = socket_pair();
    ASSERT_TRUE(client.write_all(span_of(request_head())));
    ASSERT_TRUE(read_request(server, 2s));
    // Starts non-zero so that the zeros checked below must come from getsockopt.
    timeval value{1, 1};
    socklen_t length = sizeof value;
    ASSERT_EQ(::getsockopt(server.fd(), SOL_SOCKET, SO_RCVTIMEO, &value, &length), 0);
    EXPECT_EQ(value.tv_sec, 0);
    EXPECT_EQ(value.tv_usec, 0);
}

struct StreamFailure {
    const char* name;
    std::string sent;
    // Decides what the server meets after the sent bytes: the end of the stream, or an open
    // connection that stays silent.
    bool close_after;
    Duration timeout;
    IoError error;
};

// Silence and a closed connection must give different errors. With no time at all the request
// fails although its whole head is already waiting in the socket. The 8,193 bytes hold no blank
// line and are refused for their length, well before the two seconds are over.
TEST(ReadRequest, FailsOnSlowLongOrCutRequests) {
    const IoError too_slow = io_error(IoKind::timed_out, "the handshake took too long");
    const StreamFailure cases[] = {
        {"silence", "", false, 50ms, too_slow},
        {"half a head, then silence", "GET / HTTP/1.1\r\nHost", false, 50ms, too_slow},
        {"no time at all", request_head(), false, 0s, too_slow},
        {"half a head, then the end", "GET / HTTP/1.1\r\nHost", true, 2s,
         io_error(IoKind::unexpected_end, "failed to fill whole buffer")},
        {"8,193 bytes without an end", std::string(8193, 'x'), false, 2s,
         invalid("the camera's request is too long")},
    };
    for (const auto& test : cases) {
        auto [client, server] = socket_pair();
        ASSERT_TRUE(client.write_all(span_of(test.sent)));
        if (test.close_after) {
            client.close();
        }
        auto request = read_request(server, test.timeout);
        ASSERT_FALSE(request) << test.name;
        EXPECT_EQ(request.error(), test.error) << test.name;
    }
}

struct RequestCase {
    const char* name;
    std::string head;
    IoResult<Request> expected;
};

// The path is whatever stands between "GET " and " HTTP/1.1": two spaces in a row give an empty
// path, "/a b" keeps its space, and a single space leaves no path to find. The key is trimmed but
// not checked as base64. A camera needs both of its headers; its name is percent-decoded while its
// id stays as sent, so "%41" does not become "A". A broken UTF-8 byte in the path turns into
// U+FFFD.
TEST(ParseRequest, ChecksTheRequestLineAndKeyAndReadsTheCamera) {
    const std::string key(SAMPLE_KEY);
    const auto not_websocket = unexpected(invalid("the camera did not ask for a WebSocket"));
    const RequestCase cases[] = {
        {"viewer", request_head(), Request{"/local/camera/v1/ingest", key, std::nullopt}},
        {"empty path", request_head("", "GET  HTTP/1.1"), Request{"", key, std::nullopt}},
        {"path with a space", request_head("", "GET /a b HTTP/1.1"),
         Request{"/a b", key, std::nullopt}},
        {"bare line feeds", "GET /p HTTP/1.1\nSec-WebSocket-Key: k\n\r\n\r\n",
         Request{"/p", "k", std::nullopt}},
        {"no path at all", request_head("", "GET HTTP/1.1"), not_websocket},
        {"POST", request_head("", "POST /p HTTP/1.1"), not_websocket},
        {"lowercase get", request_head("", "get /p HTTP/1.1"), not_websocket},
        {"HTTP/1.0", request_head("", "GET /p HTTP/1.0"), not_websocket},
        {"no key", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n",
         unexpected(invalid("the camera's request has no Sec-WebSocket-Key"))},
        {"key as it is", "GET /p HTTP/1.1\r\nsec-websocket-key:  not base64! \r\n\r\n",
         Request{"/p", "not base64!", std::nullopt}},
        {"camera",
         request_head("brannovale-camera: Cam%201%2F%C3%A4\r\nbrannovale-camera-id: %41\r\n"),
         Request{"/local/camera/v1/ingest", key, CameraIdentity{"Cam 1/ä", "%41"}}},
        {"camera name only", request_head("brannovale-camera: Cam\r\n"),
         Request{"/local/camera/v1/ingest", key, std::nullopt}},
        {"camera id only", request_head("brannovale-camera-id: C\r\n"),
         Request{"/local/camera/v1/ingest", key, std::nullopt}},
        {"invalid UTF-8 in the path", request_head("", "GET /\xC3 HTTP/1.1"),
         Request{"/\uFFFD", key, std::nullopt}},
    };
    for (const auto& test : cases) {
        auto request = parse_request(test.head);
        // Has to stop the test on a mismatch, because the branches below read the value or the
        // error of both results.
        ASSERT_EQ(request.has_value(), test.expected.has_value()) << test.name;
        if (request) {
            EXPECT_EQ(*request, *test.expected) << test.name;
        } else {
            EXPECT_EQ(request.error(), test.expected.error()) << test.name;
        }
    }
}

TEST(Accept, WritesTheResponseWithHeadersInOrder) {
    auto [client, server] = socket_pair();
    // socket_pair bounds reads on the second end only, and here the first end reads.
    ASSERT_TRUE(client.set_read_timeout(Duration(2s)));
    Request request{"/", std::string(SAMPLE_KEY), std::nullopt};
    // The caller's headers follow the fixed ones in the order given, and their values go out as
    // they are: encoding them is the caller's task.
    ASSERT_TRUE(
        accept(server, request, {{"brannovale-obs", "Studio%20A"}, {"brannovale-obs-id", "x"}}));
    EXPECT_EQ(test::read_head_text(client), "HTTP/1.1 101 Switching Protocols\r\n"
                                            "Upgrade: websocket\r\n"
                                            "Connection: Upgrade\r\n"
                                            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                                            "brannovale-obs: Studio%20A\r\n"
                                            "brannovale-obs-id: x\r\n"
                                            "\r\n");
}

TEST(Accept, WritesNothingWhenAHeaderHoldsALineBreak) {
    auto [client, server] = socket_pair();
    Request request{"/", std::string(SAMPLE_KEY), std::nullopt};
    auto accepted = accept(server, request, {{"brannovale-obs", "A\nB"}});
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), io_error(IoKind::invalid_input, "a header holds a line break"));
    // Closing this end turns "nothing was written" into an end of stream, which reads as 0 bytes.
    // The client end has no read timeout, so without this the read would block.
    server.close();
    std::uint8_t byte = 0;
    // 99 stands for a failed read, so that an error cannot pass for the expected 0.
    EXPECT_EQ(client.read_some(std::span(&byte, 1)).value_or(99), 0u);
}

// A phone on a cable reaches the plug-in through a Unix-domain stream; the
// plug-in answers as a hub with its own identity and unmasked frames.
TEST(Accept, CompletesAHandshakeOverAUnixDomainStream) {
    // The process ID keeps test runs at the same time from sharing one socket file.
    std::string path = "/tmp/camera-protocol-ws-" + std::to_string(::getpid()) + ".sock";
    // Listening has to begin before the phone thread starts, or its connect could find no socket.
    auto listener = Listener::unix_path(path);
    ASSERT_TRUE(listener) << listener.error().message;
    // Both results start as errors, so if the phone thread stops early, the checks after the join
    // fail with a message.
    IoResult<Connection> connection = unexpected(invalid("not connected"));
    IoResult<Message> received = unexpected(invalid("not read"));
    std::jthread phone([&] {
        auto socket = Socket::connect_unix(path);
        ASSERT_TRUE(socket) << socket.error().message;
        // The 42 given here determines the key the client sends, which is why client_key(42)
        // predicts it below.
        connection = handshake(
            std::move(*socket), "phone", "/local/camera/v1/ingest", 2s, 42,
            {{"brannovale-camera", percent_encode("Cam 1/ä")}, {"brannovale-camera-id", "ABC-1"}});
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->socket.set_read_timeout(Duration(2s)));
        received = read_message(connection->socket, LIMIT);
    });
    auto socket = listener->accept(2s);
    ASSERT_TRUE(socket) << socket.error().message;
    auto request = read_request(*socket, 2s);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(*request, (Request{"/local/camera/v1/ingest", client_key(42),
                                 CameraIdentity{"Cam 1/ä", "ABC-1"}}));
    ASSERT_TRUE(socket->set_write_timeout(Duration(2s)));
    ASSERT_TRUE(accept(*socket, *request,
                       {{"brannovale-obs", percent_encode("Studio A")},
                        {"brannovale-obs-id", std::string(OBS_ID)}}));
    std::vector<std::uint8_t> scratch;
    // Travels as the payload of a binary message, not as a WebSocket pong frame.
    const std::vector<std::uint8_t> pong = {0x81, 0, 0, 0};
    const Bytes parts[] = {pong};
    ASSERT_TRUE(write_message(*socket, opcode::binary, parts, std::nullopt, scratch));
    // The phone thread writes connection and received without a lock, so they may be read only
    // after this join.
    phone.join();
    ASSERT_TRUE(connection) << connection.error().message;
    // The response carried only the two OBS headers, so the other identities stay empty. The name
    // comes back decoded.
    EXPECT_EQ(connection->hub, (HubIdentity{std::nullopt, std::nullopt,
                                            ObsIdentity{"Studio A", std::string(OBS_ID)}}));
    ASSERT_TRUE(received) << received.error().message;
    EXPECT_EQ(*received, (Message{opcode::binary, pong}));
}

} // namespace
} // namespace camera_protocol::ws
