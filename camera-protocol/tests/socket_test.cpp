#include "camera_protocol/socket.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace camera_protocol {
namespace {

using namespace std::chrono_literals;
using test::socket_pair;
using test::span_of;

// Sends "ping" one way and "pong" the other over a connected pair.
void expect_round_trip(Socket& one, Socket& other) {
    ASSERT_TRUE(one.set_read_timeout(Duration(2s)));
    ASSERT_TRUE(other.set_read_timeout(Duration(2s)));
    std::array<std::uint8_t, 4> got{};
    ASSERT_TRUE(one.write_all(span_of("ping")));
    ASSERT_TRUE(read_exact(other, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
    ASSERT_TRUE(other.write_all(span_of("pong")));
    ASSERT_TRUE(read_exact(one, got));
    EXPECT_EQ(std::string(got.begin(), got.end()), "pong");
}

TEST(Socket, ReadTimeoutExpiresAsWouldBlock) {
    auto [one, other] = socket_pair();
    ASSERT_TRUE(one.set_read_timeout(Duration(20ms)));
    std::uint8_t byte = 0;
    auto got = one.read_some(std::span(&byte, 1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IoKind::would_block);
    EXPECT_TRUE(got.error().os_code == EAGAIN || got.error().os_code == EWOULDBLOCK);
}

TEST(Socket, WriteTimeoutExpiresAsWouldBlock) {
    auto [one, other] = socket_pair();
    ASSERT_TRUE(one.set_write_timeout(Duration(20ms)));
    std::vector<std::uint8_t> block(1 << 16);
    IoResult<void> written;
    // Nobody reads, so the buffers fill up within a few megabytes.
    for (int i = 0; i < 1000 && written; ++i) {
        written = one.write_all(block);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoKind::would_block);
}

TEST(Socket, ShuttingADuplicateDownEndsABlockedRead) {
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    auto address = resolve("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(address);
    auto socket = Socket::connect_tcp(address->front(), Duration(2s));
    ASSERT_TRUE(socket);
    auto peer = listener->accept(2s);
    ASSERT_TRUE(peer);
    auto stopper = socket->duplicate();
    ASSERT_TRUE(stopper);
    // The bound only keeps a broken shutdown from hanging the test; the read
    // must end with the end of the stream, not with the timeout.
    ASSERT_TRUE(socket->set_read_timeout(Duration(5s)));
    IoResult<std::size_t> got = 99;
    std::jthread reader([&] {
        std::uint8_t byte = 0;
        got = socket->read_some(std::span(&byte, 1));
    });
    std::this_thread::sleep_for(50ms); // most likely blocked by now; either way it must end
    stopper->shutdown_both();
    reader.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, 0u);
}

// A connection that is never accepted (the listener's queue is full, so the
// system drops the request) ends at once when a duplicate of the socket, as
// `made` hands it over, is shut down.
TEST(Socket, ShuttingADuplicateDownEndsAConnectThatWaits) {
    Socket listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    raw.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof raw;
    auto* any = reinterpret_cast<sockaddr*>(&raw);
    ASSERT_EQ(::bind(listening.fd(), any, length), 0);
    ASSERT_EQ(::listen(listening.fd(), 0), 0);
    ASSERT_EQ(::getsockname(listening.fd(), any, &length), 0);
    std::vector<Socket> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)::connect(fillers.back().fd(), any, length);
    }
    std::this_thread::sleep_for(100ms);
    auto address = resolve("127.0.0.1:" + std::to_string(ntohs(raw.sin_port)));
    ASSERT_TRUE(address);

    std::optional<Socket> stopper;
    std::mutex lock;
    IoResult<Socket> connected = unexpected(io_error(IoKind::os, "not yet"));
    const auto began = std::chrono::steady_clock::now();
    std::jthread connecting([&] {
        connected = Socket::connect_tcp(address->front(), Duration(5s), [&](const Socket& made) {
            std::lock_guard guard(lock);
            auto duplicate = made.duplicate();
            if (duplicate) {
                stopper = std::move(duplicate).value();
            }
        });
    });
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard guard(lock);
        ASSERT_TRUE(stopper) << "made was not told the socket";
        stopper->shutdown_read();
    }
    connecting.join();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, 2s) << "the connect waited on";
}

TEST(Socket, RoundTripsOverTcpLoopback) {
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->port(), 0);
    auto address = resolve("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(address);
    auto client = Socket::connect_tcp(address->front(), Duration(2s));
    ASSERT_TRUE(client) << client.error().message;
    auto server = listener->accept(2s);
    ASSERT_TRUE(server) << server.error().message;
    expect_round_trip(*client, *server);
}

TEST(Socket, RoundTripsOverAUnixDomainStream) {
    std::string path = "/tmp/camera-protocol-socket-" + std::to_string(::getpid()) + ".sock";
    {
        auto listener = Listener::unix_path(path);
        ASSERT_TRUE(listener) << listener.error().message;
        auto client = Socket::connect_unix(path);
        ASSERT_TRUE(client) << client.error().message;
        auto server = listener->accept(2s);
        ASSERT_TRUE(server) << server.error().message;
        expect_round_trip(*client, *server);
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the listener removes its path";
}

TEST(Socket, ConnectErrorsCarryTheirKind) {
    std::uint16_t closed_port = Listener::tcp_loopback(0).value().port();
    auto address = resolve("127.0.0.1:" + std::to_string(closed_port));
    ASSERT_TRUE(address);
    auto refused = Socket::connect_tcp(address->front(), Duration(2s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoKind::connection_refused);

    auto missing = Socket::connect_unix("/tmp/camera-protocol-no-such-socket");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().os_code, ENOENT);
}

TEST(Listener, AcceptGivesUpAfterItsTimeout) {
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    auto socket = listener->accept(20ms);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error(), io_error(IoKind::timed_out, "no connection came"));
}

TEST(Resolve, FindsNumericAddresses) {
    auto v4 = resolve("127.0.0.1:1432");
    ASSERT_TRUE(v4) << v4.error().message;
    ASSERT_FALSE(v4->empty());
    EXPECT_EQ(v4->front().storage.ss_family, AF_INET);
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in&>(v4->front().storage).sin_port), 1432);
    auto v6 = resolve("[::1]:1432");
    ASSERT_TRUE(v6) << v6.error().message;
    ASSERT_FALSE(v6->empty());
    EXPECT_EQ(v6->front().storage.ss_family, AF_INET6);
}

TEST(Resolve, FailsOnMalformedAuthorities) {
    const std::pair<std::string_view, IoError> cases[] = {
        {"127.0.0.1", io_error(IoKind::invalid_input, "invalid socket address")},
        {"[::1", io_error(IoKind::invalid_input, "invalid socket address")},
        {"[::1]", io_error(IoKind::invalid_input, "invalid socket address")},
        {"127.0.0.1:", io_error(IoKind::invalid_input, "invalid port value")},
        {"127.0.0.1:65536", io_error(IoKind::invalid_input, "invalid port value")},
        {"127.0.0.1:80x", io_error(IoKind::invalid_input, "invalid port value")},
        {"127.0.0.1:-1", io_error(IoKind::invalid_input, "invalid port value")},
    };
    for (const auto& [authority, error] : cases) {
        auto found = resolve(authority);
        ASSERT_FALSE(found) << authority;
        EXPECT_EQ(found.error(), error) << authority;
    }
    // The resolver's own failure (here for an empty host name) comes through as is.
    auto unnamed = resolve(":1432");
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().kind, IoKind::os);
    EXPECT_FALSE(unnamed.error().message.empty());
}

} // namespace
} // namespace camera_protocol
