// Admitting a phone and playing its stream, against a fake phone at the other
// end of a local socket pair that speaks the WebSocket client's side.
#include "direct/play.hpp"

#include "camera_protocol/clock.hpp"
#include "camera_protocol/ws.hpp"
#include "direct/feed.hpp"
#include "direct/service.hpp"
#include "log_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace obs_camera_plugin::direct {
namespace {

namespace wire = camera_protocol::wire;
namespace ws = camera_protocol::ws;
using camera_protocol::Socket;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Lines = testing::LogLines;

constexpr char CAMERA_ID[] = "cam-7";
constexpr char OBS_ID[] = "0123456789abcdef0123456789abcdef";
// The space and the two bytes of the last letter cannot stand as they are in the answer's header,
// so the name also exercises percent-encoding: it is sent as Studio%20Mac%20%C3%A4.
constexpr char OBS_NAME[] = "Studio Mac \xC3\xA4";
// The sample key of RFC 6455 and its accept value.
constexpr char KEY[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char ACCEPT[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
constexpr std::string_view UNAVAILABLE = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
// Code 1000, normal closure, without a reason: 0x03E8 is 3 * 256 + 232.
constexpr Bytes::value_type NORMAL_CLOSE[] = {0x03, 0xE8};

// A close frame's payload: the code, most significant byte first, and the reason.
Bytes close_payload(std::uint16_t code, std::string_view reason) {
    Bytes payload(2 + reason.size());
    // For example, 1002 is 0x03EA and becomes the bytes 0x03 and 0xEA.
    payload[0] = static_cast<std::uint8_t>(code >> 8);
    payload[1] = static_cast<std::uint8_t>(code & 0xFF);
    std::copy(reason.begin(), reason.end(), payload.begin() + 2);
    return payload;
}

Bytes encoded(const wire::CameraMessage& message) {
    Bytes out;
    wire::CameraMessage::encode(message, out);
    return out;
}

// The default is the version the hub accepts. The refusal cases pass 4 for an app that is too old
// and 6 for one that is too new.
wire::Hello hello(std::uint16_t version = wire::PROTOCOL_VERSION) {
    return wire::Hello{version, CAMERA_ID, "phone", "Platform A"};
}

// The epoch has to equal that of the frames that follow, or the hub refuses them; both helpers
// default to 1.
Bytes config(std::uint32_t epoch = 1) {
    return encoded(
        {wire::StreamConfig{epoch, wire::VideoCodec::h264, 640, 360, 30, {1, 2, 3}, std::nullopt}});
}

// The sequence number also sets the capture time and the last data byte, so two frames with
// different numbers never encode to the same bytes. Comparing whole messages therefore shows a
// lost, repeated or reordered frame.
Bytes frame(std::uint32_t seq, bool key = false, wire::Track track = wire::Track::video,
            std::uint32_t epoch = 1) {
    wire::Frame frame;
    frame.epoch = epoch;
    frame.track = track;
    frame.key_frame = key;
    frame.seq = seq;
    frame.capture_us = 1'000 + seq;
    const Bytes data{0, 0, 0, 1, static_cast<std::uint8_t>(seq)};
    frame.data = data;
    return encoded({frame});
}

// The hub looks at the top bit, 0x80, to learn whether the app can switch its sound; the sound
// test sets and clears it.
Bytes controls(std::uint8_t control_byte) {
    wire::Controls controls;
    controls.control_byte = control_byte;
    return encoded({controls});
}

ws::CameraIdentity camera(std::string name = "Platform A", std::string id = CAMERA_ID) {
    return ws::CameraIdentity{std::move(name), std::move(id)};
}

// Passing std::nullopt gives an upgrade request that names no camera.
ws::Request request(std::optional<ws::CameraIdentity> identity = camera()) {
    return ws::Request{"/", KEY, std::move(identity)};
}

// Both ends of a connected local stream: the hub's and the phone's. Reads and
// writes are bounded so that a failing test cannot hang.
struct Pair {
    Socket hub;
    Socket phone;

    Pair() {
        // Starting from -1 means that a failed socketpair leaves both sockets with an invalid
        // descriptor instead of an arbitrary number.
        int fds[2] = {-1, -1};
        // The checks here are EXPECT because the fatal ASSERT form returns from the function,
        // which a constructor cannot do.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        hub = Socket(fds[0]);
        phone = Socket(fds[1]);
        EXPECT_TRUE(hub.set_write_timeout(2s));
        EXPECT_TRUE(phone.set_read_timeout(2s));
        EXPECT_TRUE(phone.set_write_timeout(2s));
    }
};

// Everything the phone can still read, up to the end of the stream.
std::string read_to_end(Socket& socket) {
    std::string text;
    std::uint8_t chunk[256];
    while (true) {
        auto got = socket.read_some(chunk);
        // A failed read, such as one that ran into the timeout, ends the text just as the end of
        // the stream does. Callers close the hub's end first so that they need not wait for the
        // timeout.
        if (!got || *got == 0) {
            return text;
        }
        text.append(reinterpret_cast<const char*>(chunk), *got);
    }
}

// The phone's side of the conversation after the upgrade: masked messages
// out, whole messages in.
class Phone {
  public:
    explicit Phone(Socket& socket) : socket_(socket) {}

    // A WebSocket client has to mask what it sends. The key is fixed, which keeps the bytes on the
    // wire the same from run to run.
    void send(const Bytes& payload, std::uint8_t opcode = ws::opcode::binary) {
        const ws::Bytes parts[] = {payload};
        EXPECT_TRUE(ws::write_message(socket_, opcode, parts, ws::MaskKey{1, 2, 3, 4}, scratch_));
    }
    void send(const wire::CameraMessage& message) { send(encoded(message)); }
    // Writes bytes without framing or masking, so a test can send a frame that write_message would
    // not build, such as a length with no payload behind it.
    void send_raw(const Bytes& bytes) { EXPECT_TRUE(socket_.write_all(bytes)); }

    // The second argument bounds the length of a message at 1 MiB.
    camera_protocol::IoResult<ws::Message> next() { return ws::read_message(socket_, 1 << 20); }

    // The next hub message that is not a statistics report.
    std::optional<wire::HubMessage> next_hub() {
        while (true) {
            auto message = next();
            if (!message) {
                ADD_FAILURE() << "no message: " << message.error().message;
                return std::nullopt;
            }
            if (message->opcode != ws::opcode::binary) {
                ADD_FAILURE() << "opcode " << int(message->opcode);
                return std::nullopt;
            }
            auto hub = wire::HubMessage::decode(message->payload);
            if (!hub) {
                ADD_FAILURE() << hub.error();
                return std::nullopt;
            }
            // Statistics depend on the time that has passed, not on what the phone sent, so a test
            // that compares messages would otherwise fail now and then.
            if (!hub->get_if<wire::HubStats>()) {
                return *hub;
            }
        }
    }

    // The hub messages sent before the loop has surely started a turn after
    // this call: each turn looks at the feed's wishes before it reads, so the
    // second of two Ping round trips is answered only after such a turn.
    // Statistics are left out; they come on their own clock.
    std::vector<wire::HubMessage> sync() {
        std::vector<wire::HubMessage> seen;
        for (int round = 0; round < 2; ++round) {
            // Numbers go on across calls, so a Pong is matched to its own Ping and not to one from
            // an earlier sync().
            const std::uint32_t seq = ++pings_;
            send({wire::Ping{seq, 1'000 * seq, 0, 0}});
            while (true) {
                auto hub = next_hub();
                if (!hub) {
                    // next_hub() has already recorded the failure, so the messages gathered so far
                    // are enough to return.
                    return seen;
                }
                const auto* pong = hub->get_if<wire::Pong>();
                if (pong != nullptr && pong->seq == seq) {
                    break;
                }
                // Whatever is not the awaited Pong is kept in order of arrival. An empty result
                // therefore means that the hub sent nothing but Pongs and statistics.
                seen.push_back(*hub);
            }
        }
        return seen;
    }

    // The payload of the next message, which must be a close frame.
    Bytes close_frame() {
        while (true) {
            auto message = next();
            if (!message) {
                ADD_FAILURE() << "no close frame: " << message.error().message;
                return {};
            }
            if (message->opcode == ws::opcode::close) {
                return message->payload;
            }
            // A statistics report may still arrive ahead of the close frame and is skipped. Any
            // other message fails the test, so the caller also learns that nothing else came
            // before the close.
            auto hub = wire::HubMessage::decode(message->payload);
            if (!hub || !hub->get_if<wire::HubStats>()) {
                ADD_FAILURE() << "a message other than a close frame";
                return {};
            }
        }
    }

  private:
    // Borrowed: the socket must outlive the Phone, and tests still use it directly, for example to
    // shut it down.
    Socket& socket_;
    std::vector<std::uint8_t> scratch_;
    std::uint32_t pings_ = 0;
};

// Runs the play loop on a thread of its own. Waiting for its end is bounded;
// a loop that does not end is cut off by shutting its connection down.
class Playing {
  public:
    // Keeps pointers to the service and the feed and a reference to the stream, and the thread
    // uses them until the loop ends. Tests therefore declare the feed and the sockets before the
    // Playing object, so that they are destroyed after it.
    Playing(Service& service, Feed& feed, Socket& stream, bool over_cable = false,
            SilenceLimits limits = {})
        : stream_(stream), ended_(promise_.get_future()),
          thread_([this, service = &service, feed = &feed, over_cable, limits] {
              promise_.set_value(play_phone(*service, *feed, stream_, over_cable, limits));
          }) {}
    // The thread holds a pointer to this object, so it must stay where it was built. Deleting the
    // copies also rules out moves.
    Playing(const Playing&) = delete;
    Playing& operator=(const Playing&) = delete;
    ~Playing() {
        // Reached with a running thread when a test returns early or does not call finish().
        // Destroying a joinable std::thread terminates the program, so the stream is shut down to
        // end the loop and the thread is joined first.
        if (thread_.joinable()) {
            stream_.shutdown_both();
            thread_.join();
        }
    }

    // Call at most once: the thread can be joined and the future read only one time.
    PlayEnd finish(std::chrono::seconds within = 5s) {
        if (ended_.wait_for(within) != std::future_status::ready) {
            ADD_FAILURE() << "the play loop did not end";
            // Without the shutdown the join below could wait forever for a loop that is still
            // playing.
            stream_.shutdown_both();
        }
        thread_.join();
        return ended_.get();
    }

  private:
    Socket& stream_;
    std::promise<PlayEnd> promise_;
    std::future<PlayEnd> ended_;
    // Declared last because members are initialised in order of declaration and the thread starts
    // at once: the promise it fulfils and the future taken from it must exist by then.
    std::thread thread_;
};

class DirectPlay : public ::testing::Test {
  protected:
    std::shared_ptr<Subscriber> subscribe(bool sound) {
        auto subscriber = Subscriber::create(sound);
        EXPECT_TRUE(subscriber);
        // When a test joins matters: a subscriber that joins after the stream configuration has
        // arrived makes the hub ask the phone for a key frame.
        feed->join(*subscriber);
        return *subscriber;
    }

    // The next message a subscriber receives, waiting at most two seconds.
    static std::optional<Bytes> received(Subscriber& subscriber) {
        // The wait is given in microseconds.
        auto next = subscriber.next(2'000'000);
        if (!next.message) {
            return std::nullopt;
        }
        // The inner dereference reaches the bytes the feed handed out; they are copied so that
        // tests can compare them by value.
        return **next.message;
    }

    // Declared before the service, whose log callback is made from it during initialisation.
    Lines lines;
    std::shared_ptr<Service> service = std::make_shared<Service>(
        OBS_NAME, OBS_ID, [] { return std::vector<BrowsedPhone>{}; }, std::nullopt, lines.fn());
    std::shared_ptr<Feed> feed = std::make_shared<Feed>(CAMERA_ID);
    Pair pair;
};

// ---- admission ----

TEST_F(DirectPlay, PhonesThatAreNotLetInGetOnlyA503) {
    // A refusal carries a text that says why, while a closed feed gives a kind of its own with an
    // empty text, even for the right camera.
    struct Case {
        const char* name;
        ws::Request request;
        bool close_feed;
        Admission::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"no camera identity", request(std::nullopt), false, Admission::Kind::refused,
         "the phone's app named no camera"},
        {"another camera", request(camera("Other Cam", "cam-9")), false, Admission::Kind::refused,
         "Other Cam answered in its place"},
        {"the feed was closed", request(), true, Admission::Kind::not_admitted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair each;
        // A feed for each case, because one case closes it and a closed feed would turn away the
        // others too.
        Feed wanted(CAMERA_ID);
        if (c.close_feed) {
            wanted.close();
        }
        const Admission admission = service->admit(wanted, Route::none(), each.hub, c.request);
        EXPECT_EQ(admission.kind, c.kind);
        EXPECT_EQ(admission.text, c.text);
        // Closing the hub's end lets the phone read up to the end of the stream, so the comparison
        // below also shows that nothing follows the 503.
        each.hub.close();
        EXPECT_EQ(read_to_end(each.phone), UNAVAILABLE);
    }
}

TEST_F(DirectPlay, APhoneAnsweringAsAnotherCameraIsNotDialledThereAgain) {
    const sockaddr_in address = ipv4_address(0xC0A8010A, 14320);
    const Admission admission = service->admit(*feed, Route::wifi(address), pair.hub,
                                               request(camera("Other Cam", "cam-9")));
    EXPECT_EQ(admission.kind, Admission::Kind::refused);
    auto registry = service->registry().lock();
    // A reference into the registry, valid while the lock above is held; it lasts to the end of
    // the test.
    const auto& elsewhere = registry->elsewhere;
    ASSERT_EQ(elsewhere.size(), 1u);
    EXPECT_EQ(elsewhere[0].first, AddressKey::of(address));
    // The id stored is that of the camera that was wanted, cam-7, not cam-9 that answered. The
    // address thus stays usable for a feed that wants cam-9.
    EXPECT_EQ(elsewhere[0].second, CAMERA_ID);
}

TEST_F(DirectPlay, APhoneOnACableIsKnownByTheIdentityItGives) {
    struct Case {
        const char* name;
        ws::CameraIdentity identity;
        Admission::Kind kind;
    };
    const Case cases[] = {
        {"this camera", camera(), Admission::Kind::admitted},
        {"another camera", camera("Other Cam", "cam-9"), Admission::Kind::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair each;
        {
            // The entry is blanked for every case so that an identity from the case before cannot
            // pass for a new one. The lock ends with the block because admit() writes to the same
            // registry.
            auto registry = service->registry().lock();
            registry->cable[42] = ws::CameraIdentity{};
        }
        const Admission admission =
            service->admit(*feed, Route::usb(42), each.hub, request(c.identity));
        EXPECT_EQ(admission.kind, c.kind);
        auto registry = service->registry().lock();
        // The identity is stored even when the phone is refused, so the registry then knows which
        // camera is on that cable.
        EXPECT_EQ(registry->cable.at(42), c.identity);
        // Elsewhere entries are keyed by network address, and a cable route has none to remember.
        EXPECT_TRUE(registry->elsewhere.empty());
    }
    // A device the cable follower does not know is not added.
    Pair unknown;
    // Being unknown to the registry does not keep the phone out: it is admitted, and only the
    // entry is not made.
    EXPECT_EQ(service->admit(*feed, Route::usb(43), unknown.hub, request()).kind,
              Admission::Kind::admitted);
    auto registry = service->registry().lock();
    EXPECT_EQ(registry->cable.count(43), 0u);
}

TEST_F(DirectPlay, AnAdmittedPhoneIsAnsweredWithTheHubsIdentity) {
    const Admission admission = service->admit(*feed, Route::none(), pair.hub, request());
    EXPECT_EQ(admission.kind, Admission::Kind::admitted);
    EXPECT_EQ(admission.text, "Platform A");
    // Ends the stream so that the whole answer can be read without waiting for the timeout.
    pair.hub.close();
    const std::string answer = read_to_end(pair.phone);
    EXPECT_EQ(answer, std::string("HTTP/1.1 101 Switching Protocols\r\n"
                                  "Upgrade: websocket\r\n"
                                  "Connection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: ") +
                          ACCEPT +
                          "\r\n"
                          "brannovale-obs: Studio%20Mac%20%C3%A4\r\n"
                          "brannovale-obs-id: " +
                          OBS_ID + "\r\n\r\n");
    // Reads the answer back as a client would: the accept value has to fit the key, and the
    // encoded name has to decode to the original one.
    auto identity = ws::parse_response(answer, KEY);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->obs, (ws::ObsIdentity{OBS_NAME, OBS_ID}));
}

TEST_F(DirectPlay, AnAnswerThatCannotBeWrittenLosesTheConnection) {
    // With the other end closed the hub's write fails. The request itself names the right camera,
    // so the failed write alone causes the refusal.
    pair.phone.close();
    const Admission admission = service->admit(*feed, Route::none(), pair.hub, request());
    EXPECT_EQ(admission.kind, Admission::Kind::refused);
    EXPECT_TRUE(admission.text.starts_with("the connection was lost: ")) << admission.text;
    // The rest of the text depends on the system's error, so the test asks only that something
    // follows the prefix.
    EXPECT_GT(admission.text.size(), std::string_view("the connection was lost: ").size());
}

TEST_F(DirectPlay, APhoneIsAdmittedAndPlayedEndToEnd) {
    auto subscriber = subscribe(false);
    // The handshake blocks until the hub has answered, so the phone needs a thread of its own. A
    // jthread joins when destroyed, which also covers an early return from a failed ASSERT below.
    std::jthread phone_thread([&] {
        // The socket moves into the connection; pair.phone must not be used after that.
        auto connection = ws::handshake(
            std::move(pair.phone), "phone", "/", 2s, 7,
            {{"brannovale-camera", "Platform%20A"}, {"brannovale-camera-id", CAMERA_ID}});
        ASSERT_TRUE(connection) << connection.error().message;
        EXPECT_EQ(connection->hub.obs, (ws::ObsIdentity{OBS_NAME, OBS_ID}));
        ASSERT_TRUE(connection->socket.set_read_timeout(2s));
        Phone phone(connection->socket);
        phone.send({hello()});
        phone.send(config());
        phone.send(frame(0, true));
        // The hub has handled the configuration and the frame once the Pongs are back, so the
        // close cannot overtake them.
        phone.sync();
        phone.send(close_payload(1000, "the phone was locked"), ws::opcode::close);
        // Hold the connection until the hub has read everything.
        (void)read_to_end(connection->socket);
    });
    auto upgrade = ws::read_request(pair.hub, 2s);
    ASSERT_TRUE(upgrade) << upgrade.error().message;
    ASSERT_EQ(service->admit(*feed, Route::none(), pair.hub, *upgrade).kind,
              Admission::Kind::admitted);
    // Runs the loop on the test's own thread and returns when the phone's close frame has been
    // handled.
    const PlayEnd end = service->play(*feed, pair.hub, false);
    // Must come before the join: the phone's thread is reading to the end of the stream and would
    // otherwise sit there until its read timeout.
    pair.hub.close();
    phone_thread.join();

    EXPECT_EQ(end.outcome, "the phone was locked");
    EXPECT_FALSE(end.cable);
    // The subscriber joined before the phone connected, so it gets the configuration and then the
    // key frame, both byte for byte as sent.
    EXPECT_EQ(received(*subscriber), config());
    EXPECT_EQ(received(*subscriber), frame(0, true));
    EXPECT_EQ(lines.all(), std::vector<std::string>{"cam-7: direct from Platform A over Wi-Fi"});
}

// ---- the play loop ----

TEST_F(DirectPlay, CameraMessagesReachSubscribersAsTheyWereSent) {
    auto with_sound = subscribe(true);
    auto without_sound = subscribe(false);
    Playing playing(*service, *feed, pair.hub, true);
    Phone phone(pair.phone);
    phone.send({hello()});
    // The status and the log line are set when the loop handles the Hello, so the test waits for
    // that before it looks.
    phone.sync();
    EXPECT_TRUE(std::holds_alternative<DirectStatus::Streaming>(feed->status()));
    EXPECT_EQ(lines.all(), std::vector<std::string>{"cam-7: direct from Platform A over USB"});

    // Each track counts its own sequence numbers: 0 and 1 occur for both video and sound without
    // being taken for repeats.
    const std::vector<Bytes> sent = {config(),
                                     frame(0, true),
                                     frame(0, false, wire::Track::sound),
                                     frame(1),
                                     frame(1, false, wire::Track::sound),
                                     frame(2)};
    for (const Bytes& message : sent) {
        phone.send(message);
    }
    phone.sync();
    phone.send(close_payload(1001, "bye"), ws::opcode::close);
    const PlayEnd end = playing.finish();
    EXPECT_EQ(end.outcome, "bye");

    for (const Bytes& message : sent) {
        EXPECT_EQ(received(*with_sound), message);
    }
    // The same list without the two sound frames: the video frames arrive with their order and
    // numbers unchanged.
    for (const Bytes& message : {config(), frame(0, true), frame(1), frame(2)}) {
        EXPECT_EQ(received(*without_sound), message);
    }
    // Kept in a variable because std::get_if needs the address of an object that lives on while
    // the pointer is used.
    const auto status = feed->status();
    const auto* ended = std::get_if<DirectStatus::Ended>(&status);
    ASSERT_NE(ended, nullptr);
    ASSERT_TRUE(ended->reason);
    EXPECT_EQ(*ended->reason, "bye");
}

TEST_F(DirectPlay, APingIsAnsweredWithAPongAtOnce) {
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    phone.send({hello()});
    const std::uint64_t before = camera_protocol::now_us();
    phone.send({wire::Ping{5, 123'456, 0, 0}});
    auto answer = phone.next_hub();
    ASSERT_TRUE(answer);
    const auto* pong = answer->get_if<wire::Pong>();
    ASSERT_NE(pong, nullptr);
    EXPECT_EQ(pong->seq, 5u);
    EXPECT_EQ(pong->echo_us, 123'456u);
    // The hub's time must lie between a reading taken before the Ping was sent and one taken now,
    // which works because both sides use the same clock here.
    EXPECT_GE(pong->hub_us, before);
    EXPECT_LE(pong->hub_us, camera_protocol::now_us());
}

TEST_F(DirectPlay, RefusedMessagesCloseTheConnectionWithTheirCode) {
    struct Case {
        const char* name;
        // Messages the hub accepts first, to bring the connection into the state in which the next
        // one is wrong.
        std::vector<Bytes> before;
        Bytes refused;
        std::uint16_t code;
        std::string reason;
    };
    const Bytes hello5 = encoded({hello()});
    // Protocol errors close with 1002. The two version cases use 4001 and 4002, from the range
    // that WebSocket leaves to applications, and their reasons tell the user which side to update.
    // In the last case the number 0 comes twice: it has to grow with each frame of a track, so an
    // equal number is refused as well.
    const Case cases[] = {
        {"anything before the hello", {}, config(), 1002, "expected hello first"},
        {"an older app",
         {},
         encoded({hello(4)}),
         4001,
         "Update Brannovale Camera from the App Store"},
        {"a newer app", {}, encoded({hello(6)}), 4002, "Update Brannovale on the computer"},
        {"undecodable", {hello5}, {3, 1, 0}, 1002, "message is truncated"},
        {"a second hello", {hello5}, hello5, 1002, "hello sent twice"},
        {"a frame before its configuration",
         {hello5},
         frame(0),
         1002,
         "frame before stream-config"},
        {"a frame of another epoch",
         {hello5, config(1)},
         frame(0, true, wire::Track::video, 2),
         1002,
         "frame from another epoch"},
        {"a repeated frame",
         {hello5, config(), frame(0, true)},
         frame(0),
         1002,
         "sequence number went backwards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair each;
        // A new feed for each case, so that the configuration and state of one connection do not
        // reach the next.
        Feed watched(CAMERA_ID);
        Playing playing(*service, watched, each.hub);
        Phone phone(each.phone);
        for (const Bytes& message : c.before) {
            phone.send(message);
        }
        phone.send(c.refused);
        // The phone is sent the same reason that the loop returns as its outcome.
        EXPECT_EQ(phone.close_frame(), close_payload(c.code, c.reason));
        EXPECT_EQ(playing.finish().outcome, c.reason);
    }
}

TEST_F(DirectPlay, TheWayAConnectionEndsIsItsOutcome) {
    struct Case {
        const char* name;
        Bytes raw; // written as they are; none: the phone shuts the connection down
        std::string outcome;
        bool ended_with_reason;
    };
    const auto close_frame = [](Bytes payload) {
        // 0x88 is a final frame with the close opcode, followed by the length with the mask bit
        // clear. With "battery low" the payload is 2 + 11 = 13 bytes, so the second byte is 0x0D.
        // The one-byte length holds for payloads up to 125 bytes.
        Bytes frame{0x88, static_cast<std::uint8_t>(payload.size())};
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    };
    // In the last two entries the bytes are bad frames. 0x82 0x7F starts a binary message whose
    // length is in the next eight bytes, here 0x01000000 or 16,777,216; no payload follows, so the
    // announced length alone is what gets it refused. 0x80 0x01 0x00 is a final continuation frame
    // with one byte of payload, though no message was begun.
    const Case cases[] = {
        {"closed with a reason", close_frame(close_payload(1000, "battery low")), "battery low",
         true},
        {"closed with a code only", close_frame({0x03, 0xE8}), "the phone closed the connection",
         false},
        {"closed without a code", close_frame({}), "the phone closed the connection", false},
        {"ended", {}, "the phone ended the connection", false},
        {"a message too long",
         {0x82, 0x7F, 0, 0, 0, 0, 0x01, 0, 0, 0},
         "the phone sent a message too long",
         false},
        {"a continuation without a message",
         {0x80, 0x01, 0x00},
         "the phone sent a bad message: continuation without a message",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair each;
        Feed watched(CAMERA_ID);
        // No Hello is sent in any of these cases, so each ending is met by a loop that is still
        // waiting for one.
        Playing playing(*service, watched, each.hub);
        Phone phone(each.phone);
        if (c.raw.empty()) {
            each.phone.shutdown_both();
        } else {
            phone.send_raw(c.raw);
        }
        EXPECT_EQ(playing.finish().outcome, c.outcome);
        const auto status = watched.status();
        const auto* ended = std::get_if<DirectStatus::Ended>(&status);
        // In these cases the feed's status becomes Ended only when the phone gave a reason. A bare
        // code, a lost stream or a bad frame is still told in the outcome but leaves another
        // status.
        EXPECT_EQ(ended != nullptr, c.ended_with_reason);
        if (ended != nullptr) {
            ASSERT_TRUE(ended->reason);
            EXPECT_EQ(*ended->reason, c.outcome);
        }
    }
}

TEST_F(DirectPlay, AFailedWriteLosesTheConnection) {
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    phone.send({hello()});
    // Only the phone's reading side is shut, so its Ping still reaches the hub while the hub's
    // write back fails.
    ASSERT_EQ(::shutdown(pair.phone.fd(), SHUT_RD), 0);
    // The Ping makes the hub write, since it has to answer with a Pong.
    phone.send({wire::Ping{1, 1'000, 0, 0}});
    const PlayEnd end = playing.finish();
    ASSERT_TRUE(end.outcome);
    EXPECT_TRUE(end.outcome->starts_with("the connection was lost: ")) << *end.outcome;
}

TEST_F(DirectPlay, SoundIsSwitchedOnceTheAppSaysItCanAndOncePerChange) {
    auto subscriber = subscribe(true);
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    phone.send({hello()});
    const std::vector<wire::HubMessage> none;
    const std::vector<wire::HubMessage> on{{wire::SoundWanted{true}}};
    const std::vector<wire::HubMessage> off{{wire::SoundWanted{false}}};

    // The wish is only a flag on the subscriber. The loop finds it on its next turn, which is why
    // every change here is followed by a sync().
    subscriber->sound_on = true;
    EXPECT_EQ(phone.sync(), none) << "no Controls yet";
    // Every bit except the top one is set, so a test for any nonzero value would wrongly pass
    // here.
    phone.send(controls(0x7F));
    EXPECT_EQ(phone.sync(), none) << "Controls without the top bit";
    phone.send(controls(0x80));
    // The wish was made before the app could follow it; it is kept and sent as soon as the top bit
    // arrives.
    EXPECT_EQ(phone.sync(), on);
    EXPECT_EQ(phone.sync(), none) << "no change";
    subscriber->sound_on = false;
    EXPECT_EQ(phone.sync(), off);
    phone.send(controls(0x00));
    // Lets the loop handle the cleared bit before the wish changes again. Otherwise the hub might
    // see the wish first and still send it.
    phone.sync();
    subscriber->sound_on = true;
    EXPECT_EQ(phone.sync(), none) << "the top bit was cleared";
}

TEST_F(DirectPlay, KeyFramesAreAskedForWhenASubscriberNeedsOne) {
    auto first = subscribe(false);
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    const std::vector<wire::HubMessage> none;
    const std::vector<wire::HubMessage> key_frame{{wire::KeyFrameRequest{}}};
    phone.send({hello()});
    phone.send(config());
    phone.send(frame(0, true));
    // The first subscriber joined before the configuration and then got a key frame, so there is
    // nothing to ask for.
    EXPECT_EQ(phone.sync(), none);

    // Joining a feed that has a configuration.
    auto second = subscribe(false);
    // The request goes out once: the second sync() finds none, although no key frame has arrived
    // in between.
    EXPECT_EQ(phone.sync(), key_frame);
    EXPECT_EQ(phone.sync(), none);

    // Filling the first subscriber's queue (configuration and key frame, then
    // delta frames) until it overflows.
    for (std::uint32_t seq = 1; seq <= Subscriber::LIMIT - 1; ++seq) {
        // The first subscriber reads nothing, so its queue already holds two messages. LIMIT - 1
        // more make LIMIT + 1 in all, one above the limit, and the last frame overflows it.
        phone.send(frame(seq));
    }
    EXPECT_EQ(phone.sync(), key_frame);
    // On overflow the whole queue is dropped, not just the newest frame, since delta frames are of
    // no use after a gap. The subscriber then waits for the next key frame.
    EXPECT_EQ(first->queued(), 0u);
    EXPECT_TRUE(first->waiting());
}

TEST_F(DirectPlay, AClosedFeedClosesThePhoneNormallyAndQuietly) {
    for (bool before_start : {true, false}) {
        SCOPED_TRACE(before_start ? "closed before the loop" : "closed while playing");
        Pair each;
        Feed watched(CAMERA_ID);
        if (before_start) {
            // The loop starts on a feed that is already closed and still has to say goodbye,
            // without waiting for a Hello.
            watched.close();
        }
        Playing playing(*service, watched, each.hub);
        Phone phone(each.phone);
        if (!before_start) {
            phone.send({hello()});
            // Makes sure that the loop is really playing when the feed is closed.
            phone.sync();
            watched.close();
        }
        // The phone's read waits at most two seconds.
        EXPECT_EQ(phone.close_frame(), Bytes(std::begin(NORMAL_CLOSE), std::end(NORMAL_CLOSE)));
        const PlayEnd end = playing.finish();
        // No outcome, as the end came from the hub's own side and there is nothing to report about
        // the phone.
        EXPECT_FALSE(end.outcome);
        EXPECT_FALSE(end.cable);
    }
}

TEST_F(DirectPlay, ASilentPhoneIsGivenUp) {
    struct Case {
        const char* name;
        bool hello;
        std::string outcome;
    };
    const Case cases[] = {
        {"before its hello", false, "nothing from the phone for 2 s"},
        {"after its hello", true, "nothing from the phone for 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair each;
        Feed watched(CAMERA_ID);
        // Taken before the loop starts, so the measured time can only be longer than the loop's
        // own wait and the lower bound below holds.
        const auto started = std::chrono::steady_clock::now();
        // The limits are in microseconds: the first applies until the Hello, the second after it.
        // They differ so that the outcome shows which one ran out.
        Playing playing(*service, watched, each.hub, false, SilenceLimits{2'000'000, 1'000'000});
        if (c.hello) {
            Phone(each.phone).send({hello()});
        }
        EXPECT_EQ(playing.finish().outcome, c.outcome);
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.hello ? 1s : 2s);
    }
}

TEST_F(DirectPlay, StatisticsAreReportedAboutEverySecond) {
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    phone.send({hello()});
    phone.send(config());
    // Two frames are skipped early on.
    const auto until = std::chrono::steady_clock::now() + 1200ms;
    // Sending goes on for 1.2 seconds, just past the one-second interval, so that a report falls
    // due while frames are still coming.
    for (std::uint32_t seq = 0; std::chrono::steady_clock::now() < until; ++seq) {
        // The numbers run 0, 1, 4, 5 and so on: 2 and 3 are left out, which makes the two missing
        // frames expected below. Only the first is a key frame.
        phone.send(frame(seq < 2 ? seq : seq + 2, seq == 0));
        std::this_thread::sleep_for(20ms);
    }
    std::optional<wire::HubStats> stats;
    // The first report is the one wanted, because the gap lies in the time it covers.
    while (!stats) {
        auto message = phone.next();
        ASSERT_TRUE(message) << message.error().message;
        auto hub = wire::HubMessage::decode(message->payload);
        ASSERT_TRUE(hub);
        if (const auto* reported = hub->get_if<wire::HubStats>()) {
            stats = *reported;
        }
    }
    EXPECT_GT(stats->frames, 0u);
    EXPECT_EQ(stats->missing, 2u);
    // The delay compares the phone's capture time with the hub's clock. Without the offset between
    // the two it cannot be worked out and stays 0.
    EXPECT_EQ(stats->median_delay_us, 0u) << "no clock offset without Ping reports";
    EXPECT_EQ(stats->signal, wire::Signal::poor);
}

TEST_F(DirectPlay, EveryEndOfAUsableConnectionSendsACloseFrame) {
    struct Case {
        const char* name;
        // What ends the play loop, once the phone has said hello.
        std::function<void(Phone&, Feed&)> end;
        // A phone that closes with 1001 is answered with 1000, so the hub does not echo the code.
        // Only the refused message brings a code and reason of its own.
        Bytes close;
    };
    const Bytes normal(std::begin(NORMAL_CLOSE), std::end(NORMAL_CLOSE));
    const Case cases[] = {
        {"the phone fell silent", [](Phone&, Feed&) {}, normal},
        {"the last subscriber left", [](Phone&, Feed& watched) { watched.close(); }, normal},
        {"the phone closed first",
         [](Phone& phone, Feed&) { phone.send(close_payload(1001, "bye"), ws::opcode::close); },
         normal},
        {"a refused message", [](Phone& phone, Feed&) { phone.send({hello()}); },
         close_payload(1002, "hello sent twice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair each;
        Feed watched(CAMERA_ID);
        // The limit before the Hello is a minute, far too long to matter. The one after it is a
        // second, which ends the silent case quickly.
        Playing playing(*service, watched, each.hub, false, SilenceLimits{60'000'000, 1'000'000});
        Phone phone(each.phone);
        phone.send({hello()});
        // The loop has handled the Hello from here on, so what follows ends a connection that is
        // playing and the shorter limit applies.
        phone.sync();
        c.end(phone, watched);
        EXPECT_EQ(phone.close_frame(), c.close);
        playing.finish();
        // Comes after finish(), as the loop's thread uses the socket until then. Closing it gives
        // the phone an end of stream to read to.
        each.hub.close();
        // Nothing follows the one close frame.
        EXPECT_EQ(read_to_end(each.phone), "");
    }
}

TEST_F(DirectPlay, AWebSocketPingIsAnsweredWithAPongCarryingItsPayload) {
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    phone.send({hello()});
    // No payload, a short one, and the longest that a control frame may carry, 125 bytes.
    for (const Bytes& payload : {Bytes{}, Bytes{1, 2, 3}, Bytes(125, 0xA5)}) {
        SCOPED_TRACE(payload.size());
        phone.send(payload, ws::opcode::ping);
        std::optional<ws::Message> answer;
        while (!answer) {
            auto message = phone.next();
            ASSERT_TRUE(message) << message.error().message;
            // Statistics may arrive in between as binary messages and are passed over.
            if (message->opcode != ws::opcode::binary) {
                answer = std::move(message).value();
            }
        }
        EXPECT_EQ(answer->opcode, ws::opcode::pong);
        EXPECT_EQ(answer->payload, payload);
    }
    // The phone neither closes nor fails here, so closing the feed is what ends the loop.
    feed->close();
    playing.finish();
}

TEST_F(DirectPlay, APingTooLongForAControlFrameIsAProtocolError) {
    Playing playing(*service, *feed, pair.hub);
    Phone phone(pair.phone);
    phone.send({hello()});
    // One byte above the limit of 125 for control frames.
    phone.send(Bytes(126, 0xA5), ws::opcode::ping);
    // The close frame carries the code alone; the explanation appears only in the outcome.
    EXPECT_EQ(phone.close_frame(), close_payload(1002, ""));
    EXPECT_EQ(playing.finish().outcome,
              "the phone sent a bad message: a control frame longer than 125 bytes");
}

// ---- hand-over from Wi-Fi to the cable ----

TEST_F(DirectPlay, WiFiHandsOverToACableConnectionOfTheSamePhone) {
    {
        // Device 42 is on the cable but not yet identified. The lock is released before the loop
        // starts, as the loop fills in the identity.
        auto registry = service->registry().lock();
        registry->cable[42] = ws::CameraIdentity{};
    }
    Playing wifi(*service, *feed, pair.hub, false);
    Phone phone(pair.phone);
    phone.send({hello()});
    // The Wi-Fi connection has to be playing before the cable one is offered.
    phone.sync();

    Pair cable;
    // Passes the hub's end of the cable on to the feed, where the running loop picks it up. The
    // test keeps the phone's end.
    feed->put_handover(CableHandover{request(), 42, std::move(cable.hub)});
    // The Wi-Fi loop itself answers the cable's upgrade request. If no answer comes within two
    // seconds, the empty string makes the next check fail instead of blocking.
    const std::string head =
        ws::read_head(cable.phone, std::chrono::steady_clock::now() + 2s, "too long").value_or("");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
    EXPECT_EQ(phone.close_frame(), Bytes(std::begin(NORMAL_CLOSE), std::end(NORMAL_CLOSE)));
    PlayEnd end = wifi.finish();
    // A hand-over is not an ending to report: the outcome stays empty, and the admitted connection
    // comes back in its place together with its device and request.
    EXPECT_FALSE(end.outcome);
    ASSERT_TRUE(end.cable);
    EXPECT_EQ(end.cable->device, 42u);
    EXPECT_EQ(end.cable->request, request());
    {
        auto registry = service->registry().lock();
        // Admission over the cable has filled in the blank entry.
        EXPECT_EQ(registry->cable.at(42), camera());
    }

    // The phone starts over on the cable with a new Hello.
    Socket cable_hub = std::move(end.cable->connection);
    // Playing on is up to the caller: it takes the connection out of the result and runs a new
    // loop on the same feed, this time marked as cable.
    Playing over_cable(*service, *feed, cable_hub, true);
    Phone cable_phone(cable.phone);
    cable_phone.send({hello()});
    cable_phone.sync();
    cable.phone.shutdown_both();
    EXPECT_EQ(over_cable.finish().outcome, "the phone ended the connection");
    EXPECT_EQ(lines.all(), (std::vector<std::string>{"cam-7: direct from Platform A over Wi-Fi",
                                                     "cam-7: direct from Platform A over USB"}));
}

TEST_F(DirectPlay, ARefusedHandOverStaysOnWiFi) {
    Playing wifi(*service, *feed, pair.hub, false);
    Phone phone(pair.phone);
    phone.send({hello()});
    phone.sync();

    Pair cable;
    feed->put_handover(
        CableHandover{request(camera("Other Cam", "cam-9")), 42, std::move(cable.hub)});
    // The loop sends the 503 on the cable connection and closes it, while the Wi-Fi stream is left
    // alone.
    EXPECT_EQ(read_to_end(cable.phone), UNAVAILABLE) << "answered and closed";
    // Both round trips have to succeed over Wi-Fi, and no close frame or other message may come
    // between them.
    EXPECT_EQ(phone.sync(), std::vector<wire::HubMessage>{}) << "Wi-Fi still plays";
    EXPECT_EQ(lines.all(),
              (std::vector<std::string>{"cam-7: direct from Platform A over Wi-Fi",
                                        "cam-7: stays on Wi-Fi: Other Cam answered in its place"}));
    pair.phone.shutdown_both();
    EXPECT_EQ(wifi.finish().outcome, "the phone ended the connection");
}

TEST_F(DirectPlay, ACableConnectionTakesNoHandOver) {
    Playing playing(*service, *feed, pair.hub, true);
    Phone phone(pair.phone);
    phone.send({hello()});
    Pair cable;
    feed->put_handover(CableHandover{request(), 42, std::move(cable.hub)});
    // Gives the loop a full turn in which it could have taken the hand-over.
    phone.sync();
    // The hand-over is still in the feed, so the loop that plays over the cable has not touched
    // it.
    EXPECT_TRUE(feed->take_handover());
    pair.phone.shutdown_both();
    EXPECT_EQ(playing.finish().outcome, "the phone ended the connection");
}

} // namespace
} // namespace obs_camera_plugin::direct
