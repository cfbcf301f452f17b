// The watch connection against a small fake Orvanta on 127.0.0.1.
#include "hub/watch.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/ws.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <thread>

namespace obs_camera_plugin::hub {
namespace {

using camera_protocol::Listener;
using camera_protocol::Socket;
using camera_protocol::wire::ViewerToHub;
using namespace std::chrono_literals;
namespace ws = camera_protocol::ws;
using Raw = std::vector<std::uint8_t>;

// Runs Watch over real loopback connections against a fake peer whose bytes each test chooses. The
// fake answers the handshake on its own thread while Watch::open runs on the test's thread; head()
// and socket() join that thread first, so afterwards the test alone uses the connection. A test
// must therefore open its watch before calling either, or they wait for a client that has not
// come. Small helpers build raw frames, turn the results of next() into text and inspect the bytes
// left behind when a watch ends.
constexpr std::uint64_t SECOND_US = 1'000'000;

// Takes one connection and answers its WebSocket handshake (or refuses it
// with `refusal`); the test then plays Orvanta on `socket()`.
class FakeOrvanta {
  public:
    explicit FakeOrvanta(std::string refusal = {})
        : listener_(Listener::tcp_loopback().value()),
          thread_([this, refusal = std::move(refusal)] { serve(refusal); }) {}
    // The thread holds `this`, so the object must stay where it was built.
    FakeOrvanta(const FakeOrvanta&) = delete;
    FakeOrvanta& operator=(const FakeOrvanta&) = delete;
    // Destroying a std::thread that is still joinable ends the program, so it is joined here even
    // when a test never asked for the socket.
    ~FakeOrvanta() { finish(); }

    std::string url() const {
        return "ws://127.0.0.1:" + std::to_string(listener_.port()) +
               "/local/camera/v1/watch?camera=c1";
    }

    // The request head as received; waits for the handshake to be over.
    const std::string& head() {
        finish();
        return head_;
    }
    Socket& socket() {
        finish();
        return socket_;
    }

  private:
    void finish() {
        // After the first join the thread is no longer joinable, which lets head(), socket() and
        // the destructor all call this.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void serve(const std::string& refusal) {
        // The limit keeps the join from hanging when no client connects; `socket_` then stays as
        // it was constructed.
        auto accepted = listener_.accept(5s);
        if (!accepted) {
            return;
        }
        socket_ = std::move(accepted).value();
        (void)socket_.set_write_timeout(2s);
        auto head = ws::read_head(socket_, std::chrono::steady_clock::now() + 2s, "too long");
        if (!head) {
            return;
        }
        // Stored before parsing, so that a test can inspect the request even when it is refused or
        // malformed.
        head_ = *head;
        auto request = ws::parse_request(head_);
        // A refusal goes out exactly as given, in place of the upgrade answer.
        if (!refusal.empty()) {
            (void)socket_.write_all(bytes(refusal));
        } else if (request) {
            (void)ws::accept(socket_, *request, {{"brannovale-hub", "Fake"}});
        }
        (void)socket_.set_read_timeout(2s);
    }

    static std::span<const std::uint8_t> bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    Listener listener_;
    std::string head_;
    Socket socket_;
    // Declared last because members are initialised in this order and the thread starts using the
    // others at once.
    std::thread thread_;
};

// Builds an unmasked frame, as a server sends it, with a one-byte length, so the payload may hold
// at most 125 bytes. frame(0x82, "picture") gives 0x82, 7 and the seven letters; 0x82 is a final
// fragment (0x80) of type binary (2).
Raw frame(std::uint8_t first, std::string_view payload) {
    Raw out{first, static_cast<std::uint8_t>(payload.size())};
    for (char byte : payload) {
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    return out;
}

Raw join(std::initializer_list<Raw> parts) {
    Raw all;
    for (const Raw& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Watch open(FakeOrvanta& fake, const Target& target = {}) {
    auto watch = Watch::open(target, fake.url());
    // ASSERT macros work only in functions returning void, so this one records the failure with
    // its text before value() is taken.
    EXPECT_TRUE(watch) << (watch ? "" : watch.error());
    return std::move(watch).value();
}

// The first payload or error, skipping "nothing yet" for a bounded while.
std::string first_event(Watch& watch) {
    for (int i = 0; i < 10; ++i) {
        // There are three outcomes: an error, success with an empty optional when nothing has come
        // yet, and success with a payload.
        auto got = watch.next(SECOND_US);
        if (!got) {
            return "error: " + got.error();
        }
        if (*got) {
            return "payload: " + std::string((*got)->begin(), (*got)->end());
        }
    }
    return "nothing";
}

int option(const Socket& socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(socket.fd(), level, name, &value, &length), 0) << name;
    return value;
}

TEST(WatchOpen, SendsTheCameraKeyOnlyWhenThereIsOne) {
    // Without a key the header must be absent altogether, not present with an empty value.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"s3cret key", "s3cret key"},
    };
    for (const auto& [key, expected] : cases) {
        FakeOrvanta fake;
        Watch watch = open(fake, Target{.key = key});
        EXPECT_EQ(ws::header(fake.head(), "x-brannovale-camera-key"), expected) << key;
        EXPECT_TRUE(fake.head().starts_with("GET /local/camera/v1/watch?camera=c1 HTTP/1.1\r\n"));
    }
}

TEST(WatchOpen, ReturnsTheErrorsOfItsSteps) {
    // The fake serves a single connection, so the last case gets its 503 only if the first case,
    // which has the same address, fails before connecting.
    FakeOrvanta refusing("HTTP/1.1 503 Service Unavailable\r\n\r\n");
    const struct {
        Target target;
        std::string url;
        std::string error;
    } cases[] = {
        {Target{.key = "abc\n"}, refusing.url(), "the camera key holds a line break"},
        {Target{}, "http://127.0.0.1:1432/local/camera/v1/watch",
         "the hub address must start with ws://"},
        {Target{}, refusing.url(), "the hub refused the camera: HTTP/1.1 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        auto watch = Watch::open(c.target, c.url);
        ASSERT_FALSE(watch) << c.url;
        EXPECT_EQ(watch.error(), c.error);
    }
}

TEST(WatchOpen, TunesTheSocketToNoticeALostOrvanta) {
    FakeOrvanta fake;
    Watch watch = open(fake);
    const Socket& socket = watch.socket();
    // A flag that is on need only read back as non-zero, not as 1.
    EXPECT_NE(option(socket, SOL_SOCKET, SO_KEEPALIVE), 0);
#ifdef __APPLE__
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPALIVE), 5);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_RXT_CONNDROPTIME), 10);
#else
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    // This option counts milliseconds while Apple's TCP_RXT_CONNDROPTIME counts seconds, so both
    // branches ask for a limit of ten seconds on unacknowledged data.
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), 10'000);
#endif
    // With 5 seconds of idling and then 5 probes 1 second apart, a silent peer is noticed after
    // about 10 seconds.
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(option(socket, IPPROTO_TCP, TCP_KEEPCNT), 5);
}

TEST(WatchNext, MapsWhatOrvantaSends) {
    // First bytes with 0x80 set are final fragments: 0x81 is text, 0x89 ping, 0x8A pong, 0x88
    // close and 0x80 a continuation, which is wrong when no message has begun. The close payload
    // 03 E8 is code 1000. In the long message 127 announces an eight-byte length, here 0x800001 or
    // 8,388,609. Only that header is sent, so the error has to come from the announced length and
    // not from reading the payload.
    const struct {
        const char* name;
        Raw bytes; // empty: Orvanta closes the connection instead
        std::string expected;
    } cases[] = {
        {"binary", frame(0x82, "picture"), "payload: picture"},
        {"text, ping and pong are dropped",
         join({frame(0x81, "t"), frame(0x89, "p"), frame(0x8A, "q"), frame(0x82, "after")}),
         "payload: after"},
        {"close", frame(0x88, "\x03\xE8"), "error: Orvanta closed the connection"},
        {"too long",
         {0x82, 127, 0, 0, 0, 0, 0, 0x80, 0, 1},
         "error: Orvanta sent a message too long"},
        {"bad", frame(0x80, "x"),
         "error: Orvanta sent a bad message: continuation without a message"},
        {"ended", {}, "error: Orvanta ended the connection"},
    };
    for (const auto& c : cases) {
        FakeOrvanta fake;
        Watch watch = open(fake);
        if (c.bytes.empty()) {
            fake.socket().close();
        } else {
            ASSERT_TRUE(fake.socket().write_all(c.bytes)) << c.name;
        }
        EXPECT_EQ(first_event(watch), c.expected) << c.name;
    }
}

TEST(WatchNext, ReportsAResetConnectionWithItsText) {
    FakeOrvanta fake;
    Watch watch = open(fake);
    // Lingering for zero seconds makes close() send a reset instead of an orderly end, so the
    // error carries the system's text, unlike the "ended" case above.
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(fake.socket().fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    fake.socket().close();
    EXPECT_EQ(first_event(watch), "error: Orvanta ended the connection: " +
                                      camera_protocol::os_error(ECONNRESET).message);
}

TEST(WatchNext, ShuttingADuplicateDownEndsABlockedCall) {
    FakeOrvanta fake;
    Watch watch = open(fake);
    // Both descriptors refer to the same connection, so shutting down the duplicate also ends a
    // read waiting on the watch's own. Closing the duplicate would not.
    auto duplicate = watch.socket().duplicate();
    ASSERT_TRUE(duplicate);
    // Declared after `duplicate`, so its destructor joins the thread before the socket it uses
    // goes away.
    std::jthread interrupter([&] {
        std::this_thread::sleep_for(50ms);
        duplicate->shutdown_both();
    });
    // Whether the shutdown comes before or during the wait, this one call ends.
    auto got = watch.next(SECOND_US);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Orvanta ended the connection");
}

TEST(WatchTell, WritesOneMaskedBinaryMessageKeyedByTheClock) {
    FakeOrvanta fake;
    Watch watch = open(fake);
    const ViewerToHub messages[] = {
        {camera_protocol::wire::Sound{true}},
        {camera_protocol::wire::Done{0x01020304}},
    };
    for (const ViewerToHub& message : messages) {
        // The clock is read before and after tell(), so the mask key must lie between the two
        // readings. Only the low 32 bits are compared.
        auto before = static_cast<std::uint32_t>(camera_protocol::now_us());
        ASSERT_TRUE(watch.tell(message));
        auto after = static_cast<std::uint32_t>(camera_protocol::now_us());

        Raw encoded = ViewerToHub::to_vec(message);
        // Two header bytes, four bytes of mask key and the payload; this layout holds only for
        // payloads of up to 125 bytes.
        Raw raw(2 + 4 + encoded.size());
        ASSERT_TRUE(camera_protocol::read_exact(fake.socket(), raw));
        EXPECT_EQ(raw[1], 0x80 | encoded.size()) << "masked, short length";
        std::uint32_t key = raw[2] | raw[3] << 8 | raw[4] << 16 | std::uint32_t(raw[5]) << 24;
        // Unsigned subtraction keeps the comparison right when the low 32 bits wrap: with before
        // 0xFFFFFFF0, key 5 and after 0x10, the differences are 21 and 32.
        EXPECT_LE(key - before, after - before)
            << "the clock's low 32 bits, least significant first";

        // Decoding the captured bytes again undoes the mask, so the payload can be compared with
        // the plain encoding.
        camera_protocol::SliceReader slice(raw);
        auto decoded = ws::read_message(slice, 1024);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->opcode, ws::opcode::binary);
        EXPECT_EQ(decoded->payload, encoded);
    }
}

TEST(WatchTell, FailsOnceOrvantaIsGone) {
    FakeOrvanta fake;
    Watch watch = open(fake);
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(fake.socket().fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    fake.socket().close();
    // Starts out as a success, so that the loop runs; it stops at the first write that fails.
    Result<void> told;
    // The reset may reach the socket only after a first write has gone out.
    for (int i = 0; i < 10 && told; ++i) {
        told = watch.tell(ViewerToHub{camera_protocol::wire::Sound{false}});
    }
    ASSERT_FALSE(told);
    // Only the start is fixed, because the system's text depends on how the broken connection
    // shows itself to the write.
    EXPECT_TRUE(told.error().starts_with("Orvanta ended the connection: ")) << told.error();
}

// What Orvanta reads once the watch has ended: its close frame as raw bytes
// checked and decoded, then whether the stream ends cleanly.
std::string what_orvanta_reads(Socket& socket) {
    // A masked close frame with a code alone is 8 bytes: two of header, four of key and two of
    // code.
    Raw raw(2 + 4 + 2);
    if (auto got = camera_protocol::read_exact(socket, raw); !got) {
        return "no close frame: " + got.error().message;
    }
    std::string text;
    if (raw[0] != 0x88 || raw[1] != (0x80 | 2)) {
        text += "not one masked close frame with a code alone; ";
    }
    camera_protocol::SliceReader slice(raw);
    auto decoded = ws::read_message(slice, 1024);
    if (!decoded || decoded->opcode != ws::opcode::close || decoded->payload.size() != 2) {
        return text + "a bad close frame";
    }
    // The code is sent most significant byte first: 3 << 8 | 0xE8 is 1000.
    text += "close " + std::to_string(decoded->payload[0] << 8 | decoded->payload[1]);
    std::uint8_t byte = 0;
    // Zero bytes mean an orderly end, an error points to a reset or a timeout, and one byte means
    // something followed the close frame.
    auto after = socket.read_some({&byte, 1});
    if (!after) {
        return text + ", then " + after.error().message;
    }
    return text + (*after == 0 ? ", then the end" : ", then more bytes");
}

TEST(WatchOpen, SendsEachMessageWithoutWaiting) {
    FakeOrvanta fake;
    Watch watch = open(fake);
    // A Done right after a Ready must not wait for Orvanta's delayed ACK.
    EXPECT_NE(option(watch.socket(), IPPROTO_TCP, TCP_NODELAY), 0);
}

TEST(WatchClose, SaysGoodbyeWithCode1000) {
    const struct {
        const char* name;
        std::size_t unread_frames; // sent by Orvanta and never read by the watch
        void (*end)(std::optional<Watch>&);
    } cases[] = {
        {"closed", 0, [](std::optional<Watch>& watch) { watch->close(); }},
        {"closed twice", 0,
         [](std::optional<Watch>& watch) {
             watch->close();
             // The second call must send nothing, since a second frame would be read as "then more
             // bytes".
             watch->close();
         }},
        {"dropped", 0, [](std::optional<Watch>& watch) { watch.reset(); }},
        {"moved over", 0,
         [](std::optional<Watch>& watch) {
             // Assigning to a watch ends the one it held.
             FakeOrvanta other;
             Watch replacement = open(other);
             // The connection to `other` ends here and `replacement` takes over the one under
             // test. The moved-from watch is then destroyed, and the expected goodbye comes when
             // `replacement` goes out of scope.
             replacement = std::move(*watch);
             watch.reset();
         }},
        // A socket closed with unread data resets the connection, and Orvanta
        // could lose the close frame: the watch reads to Orvanta's end first.
        {"dropped with pictures unread", 200, [](std::optional<Watch>& watch) { watch.reset(); }},
    };
    for (const auto& c : cases) {
        FakeOrvanta fake;
        std::optional<Watch> watch = open(fake);
        // With 120 bytes of payload a frame is 122 bytes and still fits the short length; 200 of
        // them leave 24,400 bytes unread.
        Raw picture = frame(0x82, std::string(120, 'p'));
        for (std::size_t i = 0; i < c.unread_frames; ++i) {
            ASSERT_TRUE(fake.socket().write_all(picture)) << c.name;
        }
        c.end(watch);
        EXPECT_EQ(what_orvanta_reads(fake.socket()), "close 1000, then the end") << c.name;
    }
}

TEST(WatchClose, ReturnsAtOnceFromAnInterruptedWatch) {
    FakeOrvanta fake;
    std::optional<Watch> watch = open(fake);
    auto duplicate = watch->socket().duplicate();
    ASSERT_TRUE(duplicate);
    duplicate->shutdown_both();
    // No close frame can go out of a socket shut down both ways; the watch
    // ends without waiting for an answer that cannot come.
    watch.reset();
    std::uint8_t byte = 0;
    auto got = fake.socket().read_some({&byte, 1});
    ASSERT_TRUE(got) << got.error().message;
    // A successful read of zero bytes shows that the stream ended with no close frame before it.
    EXPECT_EQ(*got, 0u);
}

} // namespace
} // namespace obs_camera_plugin::hub
