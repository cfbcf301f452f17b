/*
 * Checks the client's side of the WebSocket upgrade, from splitting the URL to exchanging messages
 * with a server. Response parsing runs on plain strings, the handshake over a local socket pair,
 * and connect() over a loopback listener. A fixed nonce gives a fixed key, so the matching accept
 * value is known beforehand and a response can be queued before the request is written. Failures
 * are mostly compared as whole errors, so a changed kind or message shows up here.
 */
#include "camera_protocol/ws.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/time.h>
#include <thread>

namespace camera_protocol::ws {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::Feeder;
using test::socket_pair;
using test::span_of;

// Eight different bytes, so a change in their order would change the key.
constexpr std::uint64_t NONCE = 0x0102030405060708;
// An id in the one form these tests see accepted: 32 lowercase hex digits.
constexpr std::string_view OBS_ID = "0123456789abcdef0123456789abcdef";
// 8 MiB (8,388,608 bytes), passed to read_message as the size limit; the messages here stay far
// below it.
constexpr std::size_t LIMIT = 8 << 20;
const std::string KEY = client_key(NONCE);

// A 101 response for KEY, with `extra` header lines.
std::string response(std::string_view extra = "",
                     std::string_view status = "HTTP/1.1 101 Switching Protocols") {
    // Each line in `extra` must bring its own line end, because the last one added here is the
    // blank line that ends the head. With `extra` empty the blank line follows the accept line
    // directly.
    return std::string(status) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           "Sec-WebSocket-Accept: " + accept_key(KEY) + "\r\n" + std::string(extra) + "\r\n";
}

// Takes the socket by value and moves it on, so the caller keeps no open client end. The failure
// test relies on this when it checks that the stream was closed.
IoResult<Connection> run_handshake(Socket client, Duration timeout = 2s,
                                   const Headers& headers = {}) {
    return handshake(std::move(client), "127.0.0.1:1432", "/local/camera/v1/watch", timeout, NONCE,
                     headers);
}

// Asks the kernel for the timeout in force, so the tests see what was really set on the socket. A
// zero here means no timeout.
std::chrono::microseconds socket_timeout(const Socket& socket, int option) {
    timeval value{};
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket.fd(), SOL_SOCKET, option, &value, &length), 0);
    return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
}

TEST(Handshake, WritesTheRequestInOrderAndSetsTheTimeouts) {
    auto [client, server] = socket_pair();
    // The response waits in the socket's buffer before the client starts, so one thread can play
    // both sides.
    ASSERT_TRUE(server.write_all(span_of(response())));
    auto connection = run_handshake(std::move(client), 2s,
                                    {{"x-brannovale-camera-key", "secret"}, {"b-second", "2"}});
    ASSERT_TRUE(connection) << connection.error().message;
    // The caller's headers follow the fixed ones in the order given, not sorted:
    // x-brannovale-camera-key comes before b-second.
    EXPECT_EQ(test::read_head_text(server), "GET /local/camera/v1/watch HTTP/1.1\r\n"
                                            "Host: 127.0.0.1:1432\r\n"
                                            "Upgrade: websocket\r\n"
                                            "Connection: Upgrade\r\n"
                                            "Sec-WebSocket-Key: CAcGBQQDAgEIBwYFBAMCAQ==\r\n"
                                            "Sec-WebSocket-Version: 13\r\n"
                                            "x-brannovale-camera-key: secret\r\n"
                                            "b-second: 2\r\n"
                                            "\r\n");
    // After the handshake a read may wait without limit, so the read timeout is back at zero,
    // while writes keep the limit of 2 s.
    EXPECT_EQ(socket_timeout(connection->socket, SO_RCVTIMEO), 0us);
    EXPECT_EQ(socket_timeout(connection->socket, SO_SNDTIMEO), 2s);
}

// The head arrives whole, a byte per write, or cut in two at every offset;
// either way the frame right behind it stays in the stream.
TEST(Handshake, ReadsTheHeadExactlyHoweverItArrives) {
    std::string head = response("brannovale-obs: Studio%20A\r\n"
                                "brannovale-obs-id: " +
                                std::string(OBS_ID) + "\r\n");
    // A complete frame: 0x82 is a final binary frame and 0x03 an unmasked payload of three bytes.
    // "abc" is a literal of its own because its letters are hex digits and would otherwise be
    // taken into the \x03 escape.
    std::string stream = head + "\x82\x03" + "abc";
    // The empty list delivers everything in one piece. With the loop below, a stream of n bytes
    // gives n + 1 deliveries: whole, byte by byte, and n - 1 cuts in two.
    std::vector<std::vector<std::size_t>> deliveries{{}, Feeder::every_byte(stream.size())};
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        deliveries.push_back({cut});
    }
    for (const auto& cuts : deliveries) {
        auto [client, server] = socket_pair();
        // Declared after the socket pair, so it is destroyed before the server end it was given.
        Feeder feeder(server, stream, cuts);
        auto connection = run_handshake(std::move(client));
        ASSERT_TRUE(connection) << connection.error().message;
        EXPECT_EQ(connection->hub, (HubIdentity{std::nullopt, std::nullopt,
                                                ObsIdentity{"Studio A", std::string(OBS_ID)}}));
        ASSERT_TRUE(connection->socket.set_read_timeout(Duration(2s)));
        // Reads from the bare socket, so this succeeds only if the handshake took nothing beyond
        // the blank line. Had it read ahead, the frame's first bytes would be missing here.
        auto message = read_message(connection->socket, LIMIT);
        ASSERT_TRUE(message) << message.error().message;
        EXPECT_EQ(*message, (Message{opcode::binary, bytes_of("abc")}));
    }
}

// One way for a handshake to fail: what the server sends, whether it then ends its stream, what
// the client is given, and the exact error expected.
struct StreamFailure {
    const char* name;
    std::string sent; // by the server before it closes or falls silent
    // False leaves the stream open but silent, so only the time limit can end a wait for more
    // bytes.
    bool close_after;
    Duration timeout;
    Headers headers;
    IoError error;
};

TEST(Handshake, FailsAndClosesTheStream) {
    const IoError too_slow = io_error(IoKind::timed_out, "the handshake took too long");
    const IoError too_long = invalid("the hub's handshake response is too long");
    // The silent cases use 50 ms because they must sit out their limit; the others should fail
    // long before their 2 s. With a limit of 0 s even a complete response that is already waiting
    // comes too late. The last case has a valid response too, so its error can only come from the
    // header value, whose line break would have started a second header line in the request.
    const StreamFailure cases[] = {
        {"refusal",
         "HTTP/1.1 503 Service Unavailable\r\n\r\n",
         false,
         2s,
         {},
         io_error(IoKind::connection_refused,
                  "the hub refused the camera: HTTP/1.1 503 Service Unavailable")},
        {"silence", "", false, 50ms, {}, too_slow},
        {"half a head, then silence", "HTTP/1.1 101 Switching", false, 50ms, {}, too_slow},
        {"no time at all", response(), false, 0s, {}, too_slow},
        {"half a head, then the end",
         "HTTP/1.1 101 Switching",
         true,
         2s,
         {},
         io_error(IoKind::unexpected_end, "failed to fill whole buffer")},
        {"8,193 bytes without an end", std::string(8193, 'x'), false, 2s, {}, too_long},
        {"line break in a header",
         response(),
         false,
         2s,
         {{"a", "b\r\nc: d"}},
         io_error(IoKind::invalid_input, "a header holds a line break")},
    };
    for (const auto& test : cases) {
        auto [client, server] = socket_pair();
        // Sent before the client starts; for the silent case this writes nothing at all.
        ASSERT_TRUE(server.write_all(span_of(test.sent)));
        if (test.close_after) {
            ::shutdown(server.fd(), SHUT_WR); // the client may still write its request
        }
        auto connection = run_handshake(std::move(client), test.timeout, test.headers);
        ASSERT_FALSE(connection) << test.name;
        EXPECT_EQ(connection.error(), test.error) << test.name;
        if (!test.close_after) {
            // Whatever request was written, the client's end is closed behind it:
            // a clean end, or a reset when it closed with the response unread.
            test::read_head_text(server);
            std::uint8_t byte = 0;
            auto end = server.read_some(std::span(&byte, 1));
            EXPECT_TRUE(end ? *end == 0 : end.error().os_code == ECONNRESET) << test.name;
        }
    }
}

TEST(Handshake, TakesAHeadThatEndsRightAtTheSizeLimit) {
    // One byte past the limit is still taken as long as the blank line ends right there. The 8,193
    // bytes refused in the test above never reach such an end.
    for (std::size_t size : {MAX_HEAD_BYTES, MAX_HEAD_BYTES + 1}) {
        std::string head = response("x-fill: \r\n");
        // The head ends in two line ends, four bytes, so this position is the end of the x-fill
        // value. Padding there brings the head to `size` and keeps its blank line last.
        head.insert(head.size() - 4, size - head.size(), 'f');
        ASSERT_EQ(head.size(), size);
        auto [client, server] = socket_pair();
        ASSERT_TRUE(server.write_all(span_of(head)));
        auto connection = run_handshake(std::move(client));
        EXPECT_TRUE(connection) << size;
    }
}

// `expected` holds either the identity or the error, so one table covers both outcomes.
struct ResponseCase {
    const char* name;
    std::string head;
    IoResult<HubIdentity> expected;
};

IoResult<HubIdentity> refused(std::string_view status) {
    return unexpected(
        io_error(IoKind::connection_refused, "the hub refused the camera: " + std::string(status)));
}

TEST(ParseResponse, ChecksStatusUpgradeAndIdentity) {
    // For heads written out by hand, where a line is missing, changed or spelled differently from
    // what response() builds.
    const std::string accept = "Sec-WebSocket-Accept: " + accept_key(KEY) + "\r\n";
    const std::string obs_id = "brannovale-obs-id: " + std::string(OBS_ID) + "\r\n";
    // Shared by the heads that pass the status check but not the upgrade check. Header names and
    // values are compared without regard to case and with outer spaces ignored. Connection is a
    // list in which one whole item must match: "keep-alive, Upgrade" passes and "keep-alive,
    // upgrades" does not.
    const auto not_websocket = unexpected(invalid("the hub's answer is not a WebSocket's"));
    // The OBS name and id are valid only together; either one alone, or an id in uppercase or of
    // the wrong length, fails the whole response.
    const auto no_obs_id = unexpected(invalid("the OBS gave no valid id"));
    // No identity headers is a valid answer and leaves all parts empty. When they are present, the
    // hub's values stay as received ("Orvanta%20One"), while the OBS name is percent-decoded: %2F
    // becomes a slash, and %C3%A4 the two UTF-8 bytes of one ä.
    const HubIdentity anonymous;
    // The status must be "HTTP/1.1 101" followed by a space or the end of the line, so 1010 and a
    // tab after 101 are refusals. A refusal quotes the line, with bytes that are not UTF-8 shown
    // as the replacement character.
    const ResponseCase cases[] = {
        {"plain", response(), anonymous},
        {"bare status", response("", "HTTP/1.1 101"), anonymous},
        {"1010", response("", "HTTP/1.1 1010"), refused("HTTP/1.1 1010")},
        // The status line is shown as one line of text: control characters become spaces.
        {"tab after 101", response("", "HTTP/1.1 101\tX"), refused("HTTP/1.1 101 X")},
        {"escape in the reason", response("", "HTTP/1.1 403 \x1b[2Jgo"),
         refused("HTTP/1.1 403  [2Jgo")},
        {"HTTP/1.0", response("", "HTTP/1.0 101 OK"), refused("HTTP/1.0 101 OK")},
        {"short", "HTTP/1.1 10\r\n\r\n", refused("HTTP/1.1 10")},
        {"invalid UTF-8", "HTTP/1.1 400 \xFF\r\n\r\n", refused("HTTP/1.1 400 \uFFFD")},
        {"loose spelling",
         "HTTP/1.1 101 Switching Protocols\r\nupgrade:   WebSocket  \r\n"
         "CONNECTION: keep-alive, Upgrade\r\n" +
             accept + "\r\n",
         anonymous},
        {"no Upgrade", "HTTP/1.1 101\r\nConnection: Upgrade\r\n" + accept + "\r\n", not_websocket},
        {"Upgrade not websocket",
         "HTTP/1.1 101\r\nUpgrade: websockets\r\nConnection: Upgrade\r\n" + accept + "\r\n",
         not_websocket},
        {"no Connection", "HTTP/1.1 101\r\nUpgrade: websocket\r\n" + accept + "\r\n",
         not_websocket},
        {"Connection without upgrade",
         "HTTP/1.1 101\r\nUpgrade: websocket\r\nConnection: keep-alive, upgrades\r\n" + accept +
             "\r\n",
         not_websocket},
        {"no accept", "HTTP/1.1 101\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         not_websocket},
        {"accept for another key",
         "HTTP/1.1 101\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
             accept_key("other") + "\r\n\r\n",
         not_websocket},
        {"hub identity as received",
         response("brannovale-hub: Orvanta%20One\r\nbrannovale-hub-id: H-1\r\n"),
         HubIdentity{"Orvanta%20One", "H-1", std::nullopt}},
        {"hub name only", response("Brannovale-Hub: Orvanta\r\n"),
         HubIdentity{"Orvanta", std::nullopt, std::nullopt}},
        {"obs identity", response("brannovale-obs: Cam%201%2F%C3%A4\r\n" + obs_id),
         HubIdentity{std::nullopt, std::nullopt, ObsIdentity{"Cam 1/ä", std::string(OBS_ID)}}},
        {"obs name without id", response("brannovale-obs: Studio\r\n"), no_obs_id},
        {"obs id without name", response(obs_id), no_obs_id},
        {"obs id in uppercase",
         response(
             "brannovale-obs: Studio\r\nbrannovale-obs-id: 0123456789ABCDEF0123456789ABCDEF\r\n"),
         no_obs_id},
        {"obs id too short", response("brannovale-obs: S\r\nbrannovale-obs-id: 0123\r\n"),
         no_obs_id},
    };
    for (const auto& test : cases) {
        auto hub = parse_response(test.head, KEY);
        // Both sides must agree on success or failure before either is opened, since the branches
        // below use the value or the error of both.
        ASSERT_EQ(hub.has_value(), test.expected.has_value()) << test.name;
        if (hub) {
            EXPECT_EQ(*hub, *test.expected) << test.name;
        } else {
            EXPECT_EQ(hub.error(), test.expected.error()) << test.name;
        }
    }
}

TEST(SplitUrl, TakesAuthorityAndPath) {
    // A missing path becomes "/". The query stays with the path, still percent-encoded, and the
    // brackets stay with the IPv6 address, the form resolve() takes.
    const std::pair<std::string_view, HubAddress> cases[] = {
        {"ws://127.0.0.1:1432/local/camera/v1/watch?camera=a%20b",
         {"127.0.0.1:1432", "/local/camera/v1/watch?camera=a%20b"}},
        {"ws://hub:1432", {"hub:1432", "/"}},
        {"ws://hub:1432/", {"hub:1432", "/"}},
        {"ws://[::1]:1432/a/b", {"[::1]:1432", "/a/b"}},
    };
    for (const auto& [url, address] : cases) {
        EXPECT_EQ(split_url(url).value(), address) << url;
    }
    // The scheme must match exactly at the very start: uppercase letters or a leading space are
    // enough to fail.
    for (std::string_view url :
         {"", "wss://hub:1/", "WS://hub:1/", "http://hub:1/", " ws://h:1/"}) {
        auto address = split_url(url);
        ASSERT_FALSE(address) << url;
        EXPECT_EQ(address.error(), invalid("the hub address must start with ws://")) << url;
    }
}

TEST(Connect, PassesAddressAndConnectionErrorsThrough) {
    std::uint16_t closed_port = Listener::tcp_loopback(0).value().port();
    // The expected address errors come from resolve() itself, so this checks that connect() hands
    // them on unchanged, whatever their wording.
    const std::pair<std::string, IoError> cases[] = {
        {"http://127.0.0.1:1432/", invalid("the hub address must start with ws://")},
        {"ws://127.0.0.1/local", resolve("127.0.0.1").error()},
        {"ws://:1432/local", resolve(":1432").error()},
    };
    for (const auto& [url, error] : cases) {
        auto connection = connect(url, 2s, NONCE, {});
        ASSERT_FALSE(connection) << url;
        EXPECT_EQ(connection.error(), error) << url;
    }
    auto refused = connect("ws://127.0.0.1:" + std::to_string(closed_port) + "/", 2s, NONCE, {});
    ASSERT_FALSE(refused);
    // Both the general kind and the system's own code must survive the way up through connect().
    EXPECT_EQ(refused.error().kind, IoKind::connection_refused);
    EXPECT_EQ(refused.error().os_code, ECONNREFUSED);
}

// A hub that takes the connection and never answers the upgrade: ending the
// breaker gives the handshake up at once instead of after its time limit.
TEST(Connect, EndingTheBreakerGivesUpAHandshakeThatGetsNoAnswer) {
    // Never accepts, yet the kernel completes the TCP connection from the queue, so the client
    // gets as far as waiting for the response.
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    const std::string url = "ws://127.0.0.1:" + std::to_string(listener->port()) + "/";
    // Declared before the thread that ends it, so it outlives that thread, which joins when it is
    // destroyed.
    WaitBreaker breaker;
    // Taken before the ender starts its sleep, so the wait is at least that.
    auto start = std::chrono::steady_clock::now();
    std::jthread ender([&] {
        std::this_thread::sleep_for(100ms);
        breaker.end();
    });
    // With a limit of 30 s, an end within 5 s can only come from the breaker.
    auto connection = connect(url, 30s, NONCE, {}, &breaker);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(connection);
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, 5s);
    // Once ended, nothing is even tried.
    start = std::chrono::steady_clock::now();
    // The listener is still open, so the address alone gives no reason to fail; the breaker stays
    // ended for later calls too.
    EXPECT_FALSE(connect(url, 30s, NONCE, {}, &breaker));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Connect, TalksToAServerOnTcpLoopback) {
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    // Both start as errors, so if the server thread stops early, the checks at the end fail
    // instead of reading a value that was never set.
    IoResult<Request> request = unexpected(invalid("not read"));
    IoResult<Message> received = unexpected(invalid("not read"));
    // Needs its own thread because connect() returns only once the upgrade is answered. An ASSERT
    // in here leaves just the lambda.
    std::jthread server([&] {
        auto socket = listener->accept(2s);
        ASSERT_TRUE(socket) << socket.error().message;
        request = read_request(*socket, 2s);
        ASSERT_TRUE(request);
        ASSERT_TRUE(accept(*socket, *request,
                           {{"brannovale-hub", "Orvanta"}, {"brannovale-hub-id", "hub-7"}}));
        ASSERT_TRUE(socket->set_read_timeout(Duration(2s)));
        received = read_message(*socket, LIMIT);
        std::vector<std::uint8_t> scratch;
        const std::vector<std::uint8_t> reply = bytes_of("reply");
        const Bytes parts[] = {reply};
        // Written without a mask, as RFC 6455 demands of a server; the client's message below
        // carries one.
        EXPECT_TRUE(write_message(*socket, opcode::binary, parts, std::nullopt, scratch));
    });
    std::string url = "ws://127.0.0.1:" + std::to_string(listener->port()) +
                      "/local/camera/v1/watch?camera=a%20b";
    // The path holds a query with an escaped space, which must reach the server exactly as written
    // here.
    auto connection = connect(url, 2s, NONCE, {{"x-brannovale-camera-key", "k"}});
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_EQ(connection->hub, (HubIdentity{"Orvanta", "hub-7", std::nullopt}));
    std::vector<std::uint8_t> scratch;
    const std::vector<std::uint8_t> hello = bytes_of("hello");
    const Bytes parts[] = {hello};
    ASSERT_TRUE(
        write_message(connection->socket, opcode::binary, parts, MaskKey{1, 2, 3, 4}, scratch));
    ASSERT_TRUE(connection->socket.set_read_timeout(Duration(2s)));
    auto reply = read_message(connection->socket, LIMIT);
    // The server thread fills `request` and `received`, so they may be read only after this join.
    server.join();
    ASSERT_TRUE(request);
    // The key the server saw must be the one made from NONCE, which shows that connect() passes
    // the nonce through.
    EXPECT_EQ(*request, (Request{"/local/camera/v1/watch?camera=a%20b", KEY, std::nullopt}));
    ASSERT_TRUE(received) << received.error().message;
    // The payload equals the unmasked original, so read_message has undone the mask.
    EXPECT_EQ(*received, (Message{opcode::binary, hello}));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, (Message{opcode::binary, bytes_of("reply")}));
}

} // namespace
} // namespace camera_protocol::ws
