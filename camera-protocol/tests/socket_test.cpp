/*
 * Runs the socket layer and the resolver against the real kernel: connected pairs, loopback TCP,
 * Unix-domain streams and a mute name server. Results come back as a value or an error, so the
 * tests assert success before they use the value. A connect that gets stuck is made by filling the
 * queue of a listener that never accepts. The lookup that gets no answer runs in a forked child
 * with its own mounts, and the child's exit code brings the verdict back. Waits are checked
 * against loose upper bounds, so a busy machine does not fail them.
 */
#include "camera_protocol/socket.hpp"
#include "resolver_parts.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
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
    // Both ends get a limit first, so that lost bytes fail a read after two seconds instead of
    // hanging the test. A failed ASSERT returns from this helper only; the calling test goes on
    // with the failure recorded.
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
    // `other` must stay open although nothing uses it: with the peer closed, the read would report
    // the end of the stream instead of running into its timeout.
    auto [one, other] = socket_pair();
    ASSERT_TRUE(one.set_read_timeout(Duration(20ms)));
    std::uint8_t byte = 0;
    auto got = one.read_some(std::span(&byte, 1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, IoKind::would_block);
    // POSIX allows the two codes to differ, so either one counts as the timeout.
    EXPECT_TRUE(got.error().os_code == EAGAIN || got.error().os_code == EWOULDBLOCK);
}

TEST(Socket, WriteTimeoutExpiresAsWouldBlock) {
    auto [one, other] = socket_pair();
    ASSERT_TRUE(one.set_write_timeout(Duration(20ms)));
    // 64 KiB a write, so the loop's 1000 passes offer at most 65,536,000 bytes, far more than the
    // buffers are expected to hold.
    std::vector<std::uint8_t> block(1 << 16);
    // The loop condition needs a success to start from, and a default-made result is one. The
    // first failed write ends the loop and leaves its error here.
    IoResult<void> written;
    // Nobody reads, so the buffers fill up within a few megabytes.
    for (int i = 0; i < 1000 && written; ++i) {
        written = one.write_all(block);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoKind::would_block);
}

TEST(Socket, ShuttingADuplicateDownEndsABlockedRead) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // port() then tells which one it was.
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    auto address = resolve("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(address);
    auto socket = Socket::connect_tcp(address->front(), Duration(2s));
    ASSERT_TRUE(socket);
    auto peer = listener->accept(2s);
    ASSERT_TRUE(peer);
    // Both descriptors refer to one connection, and a shutdown acts on the connection, not on the
    // descriptor. Merely closing the duplicate would leave the read blocked.
    auto stopper = socket->duplicate();
    ASSERT_TRUE(stopper);
    // The bound only keeps a broken shutdown from hanging the test; the read
    // must end with the end of the stream, not with the timeout.
    ASSERT_TRUE(socket->set_read_timeout(Duration(5s)));
    // A one-byte read can never return 99, so the 0 expected below must have been stored by the
    // reader. Declared before the thread, which writes to it.
    IoResult<std::size_t> got = 99;
    std::jthread reader([&] {
        std::uint8_t byte = 0;
        got = socket->read_some(std::span(&byte, 1));
    });
    std::this_thread::sleep_for(50ms); // most likely blocked by now; either way it must end
    stopper->shutdown_both();
    // The join orders the reader's write to `got` before the checks below, so a plain variable is
    // enough.
    reader.join();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, 0u);
}

// A connection that is never accepted (the listener's queue is full, so the
// system drops the request) ends at once when a duplicate of the socket, as
// `made` hands it over, is shut down.
TEST(Socket, RoundTripsOverTcpLoopback) {
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    ASSERT_NE(listener->port(), 0);
    auto address = resolve("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(address);
    // The kernel completes the connection into the listener's queue, so connecting before
    // accepting works on a single thread.
    auto client = Socket::connect_tcp(address->front(), Duration(2s));
    ASSERT_TRUE(client) << client.error().message;
    auto server = listener->accept(2s);
    ASSERT_TRUE(server) << server.error().message;
    expect_round_trip(*client, *server);
}

TEST(Socket, RoundTripsOverAUnixDomainStream) {
    // The process id keeps runs at the same time from sharing a path.
    std::string path = "/tmp/camera-protocol-socket-" + std::to_string(::getpid()) + ".sock";
    {
        // The inner block ends the listener's life before the path is checked below.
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
    // The temporary listener is gone at the end of this statement, which leaves a port number that
    // was just valid but has nobody listening.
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

// A Unix-domain listener that never accepts: once its queue is full a
// blocking connect would wait for as long as the listener lives.
TEST(Socket, AUnixConnectToAListenerThatNeverAcceptsIsBounded) {
    std::string path = "/tmp/camera-protocol-full-" + std::to_string(::getpid()) + ".sock";
    auto listener = Listener::unix_path(path);
    ASSERT_TRUE(listener) << listener.error().message;
    // Keeps the connected clients open while the queue fills.
    std::vector<Socket> queued;
    IoResult<Socket> next = Socket::connect_unix(path, Duration(50ms));
    // Stops at the first connect that fails. After the first attempt at most 64 more follow, so a
    // queue that never fills ends in the assertion below rather than in an endless loop.
    for (int i = 0; next && i < 64; ++i) {
        queued.push_back(std::move(next).value());
        next = Socket::connect_unix(path, Duration(50ms));
    }
    ASSERT_FALSE(next) << "the listener's queue never filled";
    EXPECT_EQ(next.error().kind, IoKind::timed_out);

    auto start = std::chrono::steady_clock::now();
    // The queue is already full, so this attempt has to use up its whole limit: at least 200 ms,
    // with room up to 2 s for a slow machine.
    auto timed_out = Socket::connect_unix(path, Duration(200ms));
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), io_error(IoKind::timed_out, "connection timed out"));
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);

    // Atomic because the connecting thread polls it through the callback while the other thread
    // sets it.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    // The limit of 30 s lies far above the 5 s allowed below, so a pass shows that the callback
    // ended the attempt and not the limit.
    auto given_up = Socket::connect_unix(path, Duration(30s), [&] { return cancel.load(); });
    waited = std::chrono::steady_clock::now() - start;
    // Joined before any ASSERT can return: destroying a std::thread that is still joinable
    // terminates the whole process.
    canceller.join();
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().message, "the connection was given up");
    EXPECT_LT(waited, 5s);

    // Taking one connection off the queue lets the next one in.
    ASSERT_TRUE(listener->accept(2s));
    EXPECT_TRUE(Socket::connect_unix(path, Duration(2s)));
}

TEST(Socket, ATcpConnectIsGivenUpWhenCancelled) {
    // A loopback listener that never accepts: once its queue is full, new
    // connections go unanswered.
    auto listener = Listener::tcp_loopback(0);
    ASSERT_TRUE(listener);
    auto address = resolve("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(address);
    std::vector<Socket> queued;
    IoResult<Socket> next = Socket::connect_tcp(address->front(), Duration(100ms));
    for (int i = 0; next && i < 256; ++i) {
        queued.push_back(std::move(next).value());
        next = Socket::connect_tcp(address->front(), Duration(100ms));
    }
    // Unlike the Unix-domain test, a queue that does not fill is no failure here, since how many
    // connections are taken depends on the kernel.
    if (next) {
        GTEST_SKIP() << "this kernel's queue for the listener never filled";
    }
    auto start = std::chrono::steady_clock::now();
    // The callback watches the clock itself, so no second thread is needed: it starts to answer
    // true once 50 ms have passed.
    auto given_up = Socket::connect_tcp(address->front(), Duration(30s), [&] {
        return std::chrono::steady_clock::now() - start > 50ms;
    });
    ASSERT_FALSE(given_up);
    EXPECT_EQ(given_up.error().message, "the connection was given up");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Runs `body` in a child process whose /etc/resolv.conf names a DNS server
// on 127.0.0.1 that takes queries and never answers. The child's exit code
// is the result: 0 passed, 77 could not be set up.
int with_silent_dns_server(const std::function<bool()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        // Bound but never read, so queries are swallowed in silence. With nothing on the port the
        // kernel would report it unreachable, and the lookup could fail early.
        int server = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char folder[] = "/tmp/camera-protocol-dns-XXXXXX";
        // The steps run in order and stop at the first failure. The private mount namespace has to
        // exist before its mounts are changed, and marking the whole tree private keeps the later
        // bind mount from spreading to the parent's namespace. mkdtemp replaces the X's in
        // `folder` in place, hence the writable array.
        if (server < 0 ||
            ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::mkdtemp(folder) == nullptr || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(77);
        }
        const std::string conf = std::string(folder) + "/resolv.conf";
        std::FILE* file = std::fopen(conf.c_str(), "w");
        // Two attempts of five seconds each make the resolver's own patience far longer than the
        // limits the test sets, so an early end must come from resolve().
        std::fputs("nameserver 127.0.0.1\noptions timeout:5 attempts:2\n", file);
        std::fclose(file);
        if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            ::_exit(77);
        }
        bool passed = body();
        ::umount("/etc/resolv.conf");
        ::unlink(conf.c_str());
        ::rmdir(folder);
        // _exit does not flush stdio, so without this the lines printed by `body` could be lost.
        std::fflush(stdout);
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as 2, which stays distinct from 0, 1 and 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// glibc's asynchronous resolver starts its helper threads inside glibc, where
// ThreadSanitizer does not see them start; their first allocation then fails.
#if defined(__SANITIZE_THREAD__)
constexpr bool RESOLVER_THREADS_ARE_HIDDEN = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature is asked for in a nested condition because a preprocessor without __has_feature
// could not parse the call.
constexpr bool RESOLVER_THREADS_ARE_HIDDEN = true;
#else
constexpr bool RESOLVER_THREADS_ARE_HIDDEN = false;
#endif
#else
constexpr bool RESOLVER_THREADS_ARE_HIDDEN = false;
#endif

TEST(Resolve, ANameServerThatNeverAnswersIsGivenUpAtTheLimit) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private /etc/resolv.conf needs root";
    }
    if (RESOLVER_THREADS_ARE_HIDDEN) {
        GTEST_SKIP() << "ThreadSanitizer cannot follow glibc's resolver threads";
    }
    // The body runs in the child, where a failed gtest assertion would not reach the parent. It
    // therefore collects plain booleans, prints them for diagnosis and returns their conjunction.
    int result = with_silent_dns_server([] {
        auto start = std::chrono::steady_clock::now();
        auto timed_out = resolve("orvanta.meet.invalid:1432", Duration(300ms));
        auto waited = std::chrono::steady_clock::now() - start;
        std::printf("given up after %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
        // The wait must reach the 300 ms limit and still end well before the resolver's own
        // timeout. The message names the host without its port.
        bool limit_held = !timed_out && timed_out.error().kind == IoKind::timed_out &&
                          timed_out.error().message ==
                              "looking up orvanta.meet.invalid took longer than 300 ms" &&
                          waited >= 300ms && waited < 3s;

        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            cancel = true;
        });
        start = std::chrono::steady_clock::now();
        auto given_up =
            resolve("orvanta.meet.invalid:1432", Duration(30s), [&] { return cancel.load(); });
        waited = std::chrono::steady_clock::now() - start;
        canceller.join();
        bool cancel_held =
            !given_up && given_up.error().message == "the lookup was given up" && waited < 3s;
        // A numeric address is not looked up at all.
        auto numeric = resolve("127.0.0.1:1432", Duration(1ms));
        // The limit of 1 ms could not be kept if the silent server were asked.
        bool numeric_held = numeric && numeric->size() == 1;
        std::printf("limit %d cancel %d numeric %d\n", limit_held, cancel_held, numeric_held);
        return limit_held && cancel_held && numeric_held;
    });
    // Only a failed setup is skipped; 1 (the body returned false) and 2 (the child died) fail the
    // check below.
    if (result == 77) {
        GTEST_SKIP() << "no private mount namespace or port 53 here";
    }
    EXPECT_EQ(result, 0);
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
    // The port is stored in network byte order, so it is turned back before comparing.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in&>(v4->front().storage).sin_port), 1432);
    auto v6 = resolve("[::1]:1432");
    ASSERT_TRUE(v6) << v6.error().message;
    ASSERT_FALSE(v6->empty());
    EXPECT_EQ(v6->front().storage.ss_family, AF_INET6);
}

TEST(Resolve, FailsOnMalformedAuthorities) {
    // Two messages are told apart: one for a missing port separator, an empty host or bad
    // brackets, the other for a port that is empty, not a plain number or too large. 65536 is one
    // more than 16 bits can hold.
    const std::pair<std::string_view, IoError> cases[] = {
        {"127.0.0.1", io_error(IoKind::invalid_input, "invalid socket address")},
        {"[::1", io_error(IoKind::invalid_input, "invalid socket address")},
        {"[::1]", io_error(IoKind::invalid_input, "invalid socket address")},
        {":1432", io_error(IoKind::invalid_input, "invalid socket address")},
        {"[]:1432", io_error(IoKind::invalid_input, "invalid socket address")},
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
}

TEST(Resolve, PassesTheResolversOwnFailureThrough) {
    EXPECT_EQ(resolver_error(EAI_NONAME, 0), io_error(IoKind::os, gai_strerror(EAI_NONAME)));
    // EAI_SYSTEM means that the reason is in errno, so here the second argument makes the error;
    // with EAI_NONAME above it plays no part.
    EXPECT_EQ(resolver_error(EAI_SYSTEM, ECONNRESET), os_error(ECONNRESET));
}

} // namespace
} // namespace camera_protocol
