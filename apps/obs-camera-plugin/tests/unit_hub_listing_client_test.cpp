// The listing request against small fake Orvantas on 127.0.0.1.
#include "hub/listing_client.hpp"

#include "camera_protocol/socket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace obs_camera_plugin::hub {
namespace {

using camera_protocol::Listener;
using camera_protocol::Socket;
using namespace std::chrono_literals;

// The result is false once a write fails, for example because the reader has hung up; the loops
// that send many pieces use it as their stop condition.
bool send_text(Socket& socket, std::string_view text) {
    return bool(
        socket.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

// Takes one connection, records the request up to its blank line, and lets
// `answer` write to it; the connection closes when `answer` returns.
class FakeHub {
  public:
    // The listener exists before the thread starts, so port() is known and a client can connect at
    // once, even if the thread has not reached accept() yet.
    explicit FakeHub(std::function<void(Socket&)> answer)
        : listener_(Listener::tcp_loopback().value()),
          thread_([this, answer = std::move(answer)] { serve(answer); }) {}
    // The thread holds `this`, so the object must stay where it was built. Deleting the copies
    // also leaves the class without implicit moves.
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;
    ~FakeHub() { finish(); }

    std::string port() const { return std::to_string(listener_.port()); }
    std::string hub() const { return "http://127.0.0.1:" + port(); }

    // The request as received, once the fake has finished.
    const std::string& request() {
        // Joining first is what makes the read of request_ safe from a race with serve(). Call
        // this after the fetch: before it, it would wait for a client until accept() times out.
        finish();
        return request_;
    }

  private:
    // May run more than once: request() joins the thread, and the destructor then finds nothing
    // left to join. Without the join, destroying a running std::thread would end the process.
    void finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void serve(const std::function<void(Socket&)>& answer) {
        // The wait is bounded so that finish() returns even when a test never connects; request_
        // then stays empty.
        auto accepted = listener_.accept(5s);
        if (!accepted) {
            return;
        }
        // Local to serve(), so the connection closes on return. The answers without a
        // Content-Length have no other mark of their end.
        Socket socket = std::move(accepted).value();
        (void)socket.set_read_timeout(3s);
        (void)socket.set_write_timeout(3s);
        std::uint8_t chunk[4096];
        // The blank line may arrive split over two reads, so the whole text so far is searched,
        // not the last chunk. The size bound ends the loop for a head that never finishes.
        while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 65536) {
            auto got = socket.read_some(chunk);
            // On a failed read or a client that closed early, `answer` is not called; what came so
            // far stays in request_.
            if (!got || *got == 0) {
                return;
            }
            request_.append(reinterpret_cast<const char*>(chunk), *got);
        }
        answer(socket);
    }

    Listener listener_;
    std::string request_;
    // Declared last, so it starts after the members serve() uses have been built.
    std::thread thread_;
};

// The closure owns its copy of the text, since it runs later on the fake's thread. A failed send
// is ignored: a client may hang up before it has read everything.
std::function<void(Socket&)> answers(std::string text) {
    return [text = std::move(text)](Socket& socket) { send_text(socket, text); };
}

TEST(HubCameras, ReadsTheListingFromA200Answer) {
    FakeHub fake(answers("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
                         R"({"cameras": [{"id": "c1", "name": "Left", "live": true}],)"
                         R"( "roles": [{"role": "main", "cameraId": "c1", "name": "Left"}]})"));
    Target target{.hub = fake.hub(), .key = "k", .meet = "m 1", .day = "d", .platform = "p"};
    auto listing = fetch_listing(target);
    ASSERT_TRUE(listing) << listing.error();
    // The role in the answer has no "live", which reads as false even though its camera c1 is
    // live.
    EXPECT_EQ(*listing, (Listing{{{"c1", "Left", true}}, {{"main", "c1", "Left", false}}}));
    // The whole request is compared, so the order of query values and headers counts too. The
    // space in "m 1" goes out as %20.
    EXPECT_EQ(fake.request(),
              "GET /local/camera/v1/cameras?meetId=m%201&dayId=d&platformId=p HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  fake.port() +
                  "\r\n"
                  "x-brannovale-camera-key: k\r\n"
                  "Connection: close\r\n\r\n");
}

TEST(HubCameras, AsksForTheMeetOnlyWithAKeyAndSendsNoEmptyKey) {
    struct Case {
        Target target;
        std::string request_line;
        bool key_header;
    };
    // The query appears only when key and meet are both set: a meet without a key, or a day and
    // platform without a meet, leave the bare path.
    for (const Case& c : std::vector<Case>{
             {{.key = "k", .meet = "m"}, "GET /local/camera/v1/cameras?meetId=m HTTP/1.1", true},
             {{.meet = "m", .day = "d"}, "GET /local/camera/v1/cameras HTTP/1.1", false},
             {{.key = "k", .day = "d", .platform = "p"},
              "GET /local/camera/v1/cameras HTTP/1.1",
              true},
         }) {
        FakeHub fake(answers("HTTP/1.1 200 OK\r\n\r\n{}"));
        // The case is const and the fake's port is known only now, so the hub is filled in on a
        // copy.
        Target target = c.target;
        target.hub = fake.hub();
        auto listing = fetch_listing(target);
        ASSERT_TRUE(listing) << listing.error();
        const std::string& request = fake.request();
        EXPECT_TRUE(request.starts_with(c.request_line + "\r\n")) << request;
        EXPECT_EQ(request.find("x-brannovale-camera-key") != std::string::npos, c.key_header)
            << request;
    }
}

TEST(HubCameras, ReportsAnswersThatAreNotAListing) {
    struct Case {
        std::string answer;
        std::string error;
    };
    // A status other than 200 is reported with its status line, as is HTTP/1.0 even with a 200,
    // here with a bare line feed ending the line. An answer that closes before the blank line
    // counts as cut short, an empty one included. The JSON error is taken from parse_listing
    // itself, so the reader's wording is not fixed here.
    for (const Case& c : std::vector<Case>{
             {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
              "Orvanta refused: HTTP/1.1 404 Not Found"},
             {"HTTP/1.0 200 OK\nServer: x\r\n\r\n{}", "Orvanta refused: HTTP/1.0 200 OK"},
             {"HTTP/1.1 503\r\n\r\n", "Orvanta refused: HTTP/1.1 503"},
             {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
              "Orvanta's answer was cut short"},
             {"", "Orvanta's answer was cut short"},
             {"HTTP/1.1 200 OK\r\n\r\nnot json", parse_listing("not json").error()},
             {"HTTP/1.1 200 OK\r\n\r\n{\"cameras\": [\xFF]}",
              "Orvanta is not answering: the answer is not UTF-8 text"},
         }) {
        FakeHub fake(answers(c.answer));
        auto listing = fetch_listing(Target{.hub = fake.hub()});
        ASSERT_FALSE(listing) << c.error;
        EXPECT_EQ(listing.error(), c.error);
    }
}

TEST(HubCameras, TakesAnAnswerOfExactlyTheSizeLimit) {
    std::string head = "HTTP/1.1 200 OK\r\n\r\n{}";
    // The limit counts head and body together: 21 bytes of head and "{}" plus 1,048,555 spaces
    // make 1,048,576. Trailing spaces are valid JSON whitespace, so the body still parses.
    FakeHub fake(answers(head + std::string((1 << 20) - head.size(), ' ')));
    auto listing = fetch_listing(Target{.hub = fake.hub()});
    EXPECT_TRUE(listing) << listing.error();
}

TEST(HubCameras, CutsAnAnswerThatIsTooLong) {
    // The head is 19 bytes, so 19 + 1,048,576 - 18 is one byte over the limit. The blank body
    // would not parse either, yet the length is what gets reported.
    FakeHub one_byte_over(answers("HTTP/1.1 200 OK\r\n\r\n" + std::string((1 << 20) - 18, ' ')));
    auto listing = fetch_listing(Target{.hub = one_byte_over.hub()});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Orvanta's answer is too long");

    // Writes until the reader hangs up, 64 MiB at most.
    FakeHub endless([](Socket& socket) {
        send_text(socket, "HTTP/1.1 200 OK\r\n\r\n");
        std::string block(64 * 1024, 'a');
        for (int i = 0; i < 1024 && send_text(socket, block); ++i) {
        }
    });
    listing = fetch_listing(Target{.hub = endless.hub()});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Orvanta's answer is too long");
}

TEST(HubCameras, GivesUpOnASlowOrSilentAnswer) {
    // One byte every 100 ms never trips the one-second read timeout; the
    // bound on the whole answer ends it.
    FakeHub drip([](Socket& socket) {
        send_text(socket, "HTTP/1.1 200 OK\r\n");
        // The blank line never comes, so the client is still reading the head. Sixty bytes at 100
        // ms end the fake after about 6 s even if nobody hangs up.
        for (int i = 0; i < 60 && send_text(socket, "x"); ++i) {
            std::this_thread::sleep_for(100ms);
        }
    });
    auto listing = fetch_listing(Target{.hub = drip.hub()});
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Orvanta is not answering: the answer took too long");

    // Says nothing until the reader hangs up.
    FakeHub silent([](Socket& socket) {
        // The client sends nothing after its request, so this read returns when it closes, or at
        // the 3 s timeout set in serve(), which is longer than the client's own wait.
        std::uint8_t byte;
        (void)socket.read_some({&byte, 1});
    });
    listing = fetch_listing(Target{.hub = silent.hub()});
    ASSERT_FALSE(listing);
    // This is the system's text for EAGAIN, which a socket read gives when its timeout runs out.
    EXPECT_EQ(listing.error(), "Orvanta is not answering: Resource temporarily unavailable");
}

// A source being destroyed asks for the listing to be given up; a hub that
// took the request and says nothing must not hold it for the answer's 2 s.
TEST(HubCameras, ASilentAnswerIsGivenUpWhenTheCallerSaysSo) {
    FakeHub silent([](Socket& socket) {
        std::uint8_t byte;
        (void)socket.read_some({&byte, 1});
    });
    // Atomic because the stopper thread writes it while the fetch reads it through the callback.
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto listing = fetch_listing(Target{.hub = silent.hub()}, [&] { return stop.load(); });
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT, which returns from the test on failure and would destroy a
    // thread still joinable.
    stopper.join();
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error(), "Orvanta is not answering: the request was given up");
    // Well under the one second a silent answer is otherwise waited for.
    EXPECT_LT(took, 800ms);
}

TEST(HubCameras, ReportsFailuresBeforeTheAnswer) {
    // The listener closes at the end of the block, which leaves a port number that refuses
    // connections.
    std::uint16_t closed_port;
    {
        auto listener = Listener::tcp_loopback();
        ASSERT_TRUE(listener);
        closed_port = listener->port();
    }
    struct Case {
        Target target;
        std::string error;
    };
    // 99999 has the shape of a port, so it passes the check for a missing one and fails only as a
    // value above 65535. The key with a line break is reported instead of a connection error, so
    // it is checked before connecting.
    for (const Case& c : std::vector<Case>{
             {{.hub = "http://127.0.0.1:" + std::to_string(closed_port)},
              "Orvanta is not answering: Connection refused"},
             {{.hub = "http://127.0.0.1"},
              R"(the hub "http://127.0.0.1" has no port: write it as http://127.0.0.1:1432)"},
             {{.hub = "http://hub.local/"},
              R"(the hub "http://hub.local/" has no port: write it as http://hub.local:1432)"},
             {{.hub = "http://127.0.0.1:99999"}, "Orvanta is not answering: invalid port value"},
             {{.hub = "ftp://127.0.0.1:1"},
              "the hub \"ftp://127.0.0.1:1\" is not a base URL such as http://192.168.1.20:1432"},
             {{.hub = "http://127.0.0.1:1", .key = "a\nb"}, "the camera key holds a line break"},
         }) {
        auto listing = fetch_listing(c.target);
        ASSERT_FALSE(listing) << c.error;
        EXPECT_EQ(listing.error(), c.error);
    }
}

} // namespace
} // namespace obs_camera_plugin::hub
