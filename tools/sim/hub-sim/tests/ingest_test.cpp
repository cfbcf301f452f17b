/*
 * Plays a camera against a running hub over a real WebSocket connection and checks both ends: what
 * the camera receives, and what the hub writes to its ingest log. Tests set up the hub through
 * Options, connect, send messages or raw bytes, and then wait for the connection's "gone" line
 * before judging the log. Connections are numbered from 1 for a new server, which is how the tests
 * pick out their own lines. Several tests make the hub misbehave on purpose, by refusing, stalling
 * or vanishing, and check that the camera sees exactly that.
 */
#include "camera_client.hpp"
#include "client.hpp"
#include "running_server.hpp"
#include "stream_reading.hpp"

#include "camera_protocol/clock.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>

namespace hub_sim {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
using sim_common::testing::TempPath;
using testing::CameraClient;
using testing::IngestLine;
using testing::message_texts;
using testing::RunningServer;
using testing::wait_for_ingest_log;

// The hub writes to the path held by the TempPath, so a test declares that before its server and
// keeps it until the lines are read.
Options logged_options(const TempPath& log) {
    Options options;
    options.ingest.log = log.path();
    return options;
}

// The log prints these fields as id|iPhone|Lane 1|version. Expected texts below spell the version
// as 5, so they must change along with PROTOCOL_VERSION.
wire::Hello hello(std::string id = "phone1") {
    return wire::Hello{wire::PROTOCOL_VERSION, std::move(id), "iPhone", "Lane 1"};
}

// The log's lines once connection `connection` is gone.
std::vector<IngestLine> lines_until_gone(const TempPath& log, std::uint64_t connection) {
    // "gone" is the last line of a connection, so once it is there the rest of that connection's
    // lines are too. Waiting for it avoids reading the file while the hub is still writing.
    auto lines = wait_for_ingest_log(log.path(), [connection](const auto& lines) {
        for (const IngestLine& line : lines) {
            if (line.connection == connection && line.message == "gone") {
                return true;
            }
        }
        return false;
    });
    std::vector<IngestLine> own;
    // One log can hold several connections, as in the vanishing test, so the others are left out
    // here.
    for (const IngestLine& line : lines) {
        if (line.connection == connection) {
            own.push_back(line);
        }
    }
    // An EXPECT, because gtest's ASSERT macros only work in functions returning void. The empty
    // check comes first so that back() is not called on an empty list.
    EXPECT_FALSE(own.empty() || own.back().message != "gone") << "connection " << connection;
    return own;
}

// The result only points into text and must not outlive its characters; the callers pass literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(HubSimIngest, PingsAreAnsweredAndTheCloseIsEchoed) {
    TempPath log;
    Options options = logged_options(log);
    options.hub_name = "Meet hub";
    options.hub_id = "hub-42";
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    ASSERT_TRUE(camera) << camera.error().message;
    EXPECT_EQ(camera->hub().name, "Meet hub");
    EXPECT_EQ(camera->hub().id, "hub-42");

    ASSERT_TRUE(camera->send({hello()}));
    // Taken before the Ping goes out, so the hub's time must lie between this and a reading made
    // after the Pong came in.
    const std::uint64_t before = camera_protocol::now_us();
    ASSERT_TRUE(camera->send({wire::Ping{3, 777, 2, 555}}));
    auto pong = camera->next_hub_message();
    ASSERT_TRUE(pong) << pong.error();
    const auto* answer = pong->get_if<wire::Pong>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->seq, 3u);
    EXPECT_EQ(answer->echo_us, 777u);
    EXPECT_GE(answer->hub_us, before); // the hub's clock is the protocol clock
    EXPECT_LE(answer->hub_us, camera_protocol::now_us());

    // A WebSocket ping is a control frame, apart from the protocol's own Ping message above. Its
    // pong must carry the same payload.
    ASSERT_TRUE(camera->send_opcode(ws::opcode::ping, bytes_of("abc")));
    auto ws_pong = camera->next();
    ASSERT_TRUE(ws_pong) << ws_pong.error().message;
    EXPECT_EQ(ws_pong->opcode, ws::opcode::pong);
    EXPECT_EQ(ws_pong->payload, (std::vector<std::uint8_t>{'a', 'b', 'c'}));

    ASSERT_TRUE(camera->send_close(1000, "bye"));
    auto close = camera->next();
    ASSERT_TRUE(close) << close.error().message;
    EXPECT_EQ(testing::close_code(*close), 1000);

    auto lines = lines_until_gone(log, 1);
    // An entry is the message column, a space and the text, or the message alone if there is no
    // text, as for "ws_ping". The hub's own messages appear as "sent" lines between those it
    // received.
    EXPECT_EQ(message_texts(lines),
              (std::vector<std::string>{"connected", "hello phone1|iPhone|Lane 1|5",
                                        "ping camera_us=777 pong_seq=2 pong_received_us=555",
                                        "sent pong 3", "ws_ping", "sent ws_pong", "close 1000 bye",
                                        "sent close 1000", "gone the camera closed"}));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2].seq, "3");
    EXPECT_EQ(lines[4].bytes, "3");
    EXPECT_TRUE(server.logged("camera 1: hello phone1|iPhone|Lane 1|5"));
    EXPECT_TRUE(server.logged("camera 1: gone the camera closed"));
}

// Sends one message after another, including ones the hub cannot use, then proves with a Ping that
// the connection is still up.
TEST(HubSimIngest, EveryMessageIsLoggedAndNoneEndsTheConnection) {
    TempPath log;
    RunningServer server(logged_options(log));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    ASSERT_TRUE(camera) << camera.error().message;

    // The two sizes differ so that the bytes column tells the picture's line from the sound's.
    const std::vector<std::uint8_t> picture(1000, 0x55);
    const std::vector<std::uint8_t> sound(300, 0x66);
    wire::Controls controls;
    controls.lens = 1;
    const std::vector<wire::CameraMessage> messages = {
        {hello("obs1")},
        {wire::ObsSource{1280, 720, true}},
        {wire::StreamConfig{.epoch = 4,
                            .codec = wire::VideoCodec::h264,
                            .width = 1280,
                            .height = 720,
                            .fps = 30,
                            .record = {1, 2, 3},
                            .sound = wire::AacSound{48000, 2, {0x11, 0x90}}}},
        {wire::Name{"Lane 1, left\tside"}},
        {wire::Frame{.epoch = 4,
                     .track = wire::Track::video,
                     .key_frame = true,
                     .seq = 0,
                     .capture_us = 1'000'000,
                     .submitted_us = 1'000'100,
                     .duration_us = 33'333,
                     .data = picture}},
        {wire::Frame{.epoch = 4,
                     .track = wire::Track::sound,
                     .key_frame = true,
                     .seq = 0,
                     .capture_us = 1'000'050,
                     .submitted_us = 1'000'200,
                     .duration_us = 21'333,
                     .data = sound}},
        {wire::Stats{.fps_x100 = 3000, .sent_bits = 8000, .target_bits = 9000}},
        {controls},
    };
    for (const auto& message : messages) {
        ASSERT_TRUE(camera->send(message));
    }
    const std::uint8_t unknown[] = {0x42, 1, 2};
    // Four bytes are too few for a frame, so decoding fails with "message is truncated". It is
    // sent twice to show that the ingest log keeps repeats while the hub's own log does not.
    const std::uint8_t truncated_frame[] = {0x03, 0, 0, 0};
    ASSERT_TRUE(camera->send_bytes(unknown));
    ASSERT_TRUE(camera->send_bytes(truncated_frame));
    ASSERT_TRUE(camera->send_bytes(truncated_frame));
    // Messages of this protocol are binary, so a text message is logged as bad whatever it says.
    ASSERT_TRUE(camera->send_opcode(ws::opcode::text, bytes_of("hi")));
    // Still connected: the Ping is answered.
    ASSERT_TRUE(camera->send({wire::Ping{1, 5, 0, 0}}));
    auto pong = camera->next_hub_message();
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_TRUE(pong->get_if<wire::Pong>());
    ASSERT_TRUE(camera->send_close(1000, ""));

    auto lines = lines_until_gone(log, 1);
    // "sent" lines are left out here, so the Pong and the answering close do not appear. The comma
    // and the tab in the name have each become a space.
    EXPECT_EQ(message_texts(lines, {"sent"}),
              (std::vector<std::string>{
                  "connected",
                  "hello obs1|iPhone|Lane 1|5",
                  "obs_source 1280x720 showing=1",
                  "stream_config h264 1280x720 30 48000/2",
                  "name Lane 1  left side",
                  "frame",
                  "frame",
                  "stats sent_bits=8000,target_bits=9000,queued_us=0,rtt_us=0,dropped=0,"
                  "fps_x100=3000,device=0/255/0",
                  "controls lens=1 focus_mode=0 flags=0",
                  "unknown tag 0x42",
                  "bad message is truncated",
                  "bad message is truncated",
                  "bad a text message",
                  "ping camera_us=5 pong_seq=0 pong_received_us=0",
                  "close 1000",
                  "gone the camera closed",
              }));
    ASSERT_GE(lines.size(), 8u);
    // Indexes follow the list above although lines still holds the "sent" entries: the first of
    // those answers the Ping, after the last index used here.
    const IngestLine& video = lines[5];
    // Columns are kept as text, so the numbers are compared with string literals.
    EXPECT_EQ(std::tie(video.epoch, video.track, video.seq, video.key_frame, video.capture_us,
                       video.bytes),
              std::tie("4", "0", "0", "1", "1000000", "1000"));
    const IngestLine& audio = lines[6];
    EXPECT_EQ(std::tie(audio.track, audio.capture_us, audio.bytes),
              std::tie("1", "1000050", "300"));
    EXPECT_EQ(lines[3].epoch, "4");
    EXPECT_EQ(lines[10].bytes, "4");
    // Frames and repeated bad messages stay out of the hub's log.
    EXPECT_FALSE(server.logged("camera 1: frame"));
    // The first bad message is reported together with a note on further ones; the later ones then
    // stay out, even the text message, which is bad for another reason.
    EXPECT_TRUE(server.logged("camera 1: bad message is truncated (further ones"));
    EXPECT_FALSE(server.logged("camera 1: bad a text message"));
}

// Unlike an undecodable message, a broken WebSocket frame leaves the hub unable to go on with the
// connection, so it must close with the fitting code: 1009 for too big, 1002 for a protocol error.
TEST(HubSimIngest, BrokenFramesEndTheConnectionWithACloseFrame) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::uint16_t code;
        std::string gone; // the start of the gone text
    };
    // In the first case 0xFF means masked with a 64-bit length, and the next eight bytes give
    // 0x900000, or 9,437,184 bytes. Only the mask key follows, so a hub waiting for the data would
    // never answer. In the second, 0x80 0x80 is a final, masked, empty continuation frame with no
    // message to continue.
    const Case cases[] = {
        // A masked binary frame announcing 9 MiB: refused from its header.
        {"too long",
         {0x82, 0xFF, 0, 0, 0, 0, 0, 0x90, 0, 0, 1, 2, 3, 4},
         1009,
         "a message was longer than 8 MiB"},
        {"continuation first", {0x80, 0x80, 1, 2, 3, 4}, 1002, "malformed frames: "},
    };
    for (const Case& c : cases) {
        TempPath log;
        RunningServer server(logged_options(log));
        ASSERT_TRUE(server.running());
        auto camera = CameraClient::connect(server.port());
        ASSERT_TRUE(camera) << camera.error().message;
        ASSERT_TRUE(camera->send({hello()}));
        // Written straight to the socket, because the client's own send functions would put a
        // proper frame around the bytes.
        ASSERT_TRUE(camera->socket().write_all(c.bytes)) << c.name;
        auto close = camera->next();
        ASSERT_TRUE(close) << c.name << ": " << close.error().message;
        EXPECT_EQ(testing::close_code(*close), c.code) << c.name;
        auto lines = lines_until_gone(log, 1);
        // rfind with position 0 can only match at the start, so a result of 0 means the text
        // begins with c.gone.
        EXPECT_EQ(lines.back().text.rfind(c.gone, 0), 0u) << c.name << ": " << lines.back().text;

        // The hub goes on with the next camera.
        auto next = CameraClient::connect(server.port());
        ASSERT_TRUE(next) << c.name << ": " << next.error().message;
        ASSERT_TRUE(next->send({wire::Ping{1, 1, 0, 0}}));
        auto pong = next->next_hub_message();
        ASSERT_TRUE(pong) << c.name << ": " << pong.error();
    }
}

// The refusal must wait for the Hello: a Ping sent before it still gets its Pong, and only then
// does the Hello bring the close.
TEST(HubSimIngest, ARefusalComesAfterTheHello) {
    const IngestRefusal refusals[] = {{4001, "the camera app is too old"},
                                      {4002, "update the hub"}};
    // A fresh log and server for each refusal keep the connection number at 1.
    for (const IngestRefusal& refusal : refusals) {
        TempPath log;
        Options options = logged_options(log);
        options.ingest.refuse = refusal;
        RunningServer server(std::move(options));
        ASSERT_TRUE(server.running());
        auto camera = CameraClient::connect(server.port());
        ASSERT_TRUE(camera) << camera.error().message;
        ASSERT_TRUE(camera->send({wire::Ping{1, 10, 0, 0}}));
        auto pong = camera->next_hub_message();
        ASSERT_TRUE(pong) << pong.error();
        EXPECT_TRUE(pong->get_if<wire::Pong>());

        ASSERT_TRUE(camera->send({hello()}));
        // A close frame ends the wait for a hub message with an error that holds its code and
        // reason, for example "close 4002 update the hub".
        auto refused = camera->next_hub_message();
        ASSERT_FALSE(refused);
        const std::string close = std::to_string(refusal.code) + " " + refusal.reason;
        EXPECT_EQ(refused.error(), "close " + close);
        (void)camera->send_close(refusal.code, "");

        // The camera's answering close must not show up between the last two lines, so the check
        // counts from the end.
        auto texts = message_texts(lines_until_gone(log, 1));
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], "sent close " + close);
        EXPECT_EQ(texts.back(), "gone refused as asked");
        // A refused camera must not be offered to viewers, even though its Hello with the id
        // "phone1" was read.
        auto listing = testing::http_get(server.port(), "/local/camera/v1/cameras");
        ASSERT_TRUE(listing) << listing.error();
        EXPECT_EQ(listing->body.find("phone1"), std::string::npos);
    }
}

TEST(HubSimIngest, ABusyHubAnswers503) {
    Options options;
    options.ingest.busy = true;
    // Dereferencing the result is fine for a fixed, valid text; the small size keeps the generated
    // picture cheap.
    options.cameras = {*parse_camera("id=cam1,size=160x90")};
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    // The hub refuses during the HTTP upgrade, so there is no WebSocket and no close frame; the
    // client reports the status line instead.
    ASSERT_FALSE(camera);
    EXPECT_EQ(camera.error().message,
              "the hub refused the camera: HTTP/1.1 503 Service Unavailable");
    // Watches are not busy.
    auto viewer = testing::Viewer::connect(server.port(), "/local/camera/v1/watch?camera=cam1");
    ASSERT_TRUE(viewer) << viewer.error().message;
    auto config = viewer->next_camera_message();
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->get_if<wire::StreamConfig>());
}

// Times are given out of order and in two lists, and the hub must merge them: key frame at 0.1 s,
// 2,000,000 at 0.2 s, key frame at 0.3 s, 500,000 at 0.4 s.
TEST(HubSimIngest, KeyFrameAndBitRateRequestsComeInTheirOrder) {
    TempPath log;
    Options options = logged_options(log);
    options.ingest.key_frame_at = {0.3, 0.1};
    options.ingest.bit_rate_at = {{0.4, 500'000}, {0.2, 2'000'000}};
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    ASSERT_TRUE(camera) << camera.error().message;
    ASSERT_TRUE(camera->send({hello()}));
    std::vector<std::string> received;
    // Reads exactly as many messages as were planned. An unexpected kind is recorded rather than
    // skipped, so that it shows up in the comparison.
    for (int i = 0; i < 4; ++i) {
        auto message = camera->next_hub_message();
        ASSERT_TRUE(message) << message.error();
        if (message->get_if<wire::KeyFrameRequest>()) {
            received.push_back("key_frame_request");
        } else if (const auto* rate = message->get_if<wire::BitRate>()) {
            received.push_back("bitrate " + std::to_string(rate->bits_per_second));
        } else {
            received.push_back("another message");
        }
    }
    const std::vector<std::string> expected = {"key_frame_request", "bitrate 2000000",
                                               "key_frame_request", "bitrate 500000"};
    EXPECT_EQ(received, expected);
    ASSERT_TRUE(camera->send_close(1000, ""));
    // The ingest log must tell the same story as the camera saw, in the same words. The answer to
    // the camera's close is also a "sent" line and is left out.
    std::vector<std::string> sent;
    for (const IngestLine& line : lines_until_gone(log, 1)) {
        if (line.message == "sent" && line.text != "close 1000") {
            sent.push_back(line.text);
        }
    }
    EXPECT_EQ(sent, expected);
}

// The camera's side of a stalled hub: whole frames written without waiting
// until the socket would block.
class FrameWriter {
  public:
    // Keeps a reference, so the camera must outlive the writer.
    explicit FrameWriter(CameraClient& camera) : camera_(camera) {}

    // Starts writing frame `seq` (16 KiB of data) without blocking; false
    // when the socket would block before all of it went out.
    bool try_frame(std::uint32_t seq) {
        // Call this only when the previous frame has gone out in full. The test's loop stops at
        // the first false, so pending_ is empty whenever a new frame is encoded.
        encode(seq);
        // MSG_DONTWAIT applies to this call alone; the socket itself stays blocking, which
        // finish() relies on. MSG_NOSIGNAL turns a write to a closed connection into an error
        // instead of a SIGPIPE that would end the test program.
        ssize_t sent = ::send(camera_.socket().fd(), pending_.data(), pending_.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
        // An error, such as the one for a full buffer, gives -1 and counts as nothing sent.
        const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        // Only the unsent tail stays. If 5,000 bytes were taken, the next write has to go on at
        // byte 5,000, or the hub would see a broken frame.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
        return pending_.empty();
    }
    // Whether nothing at all of one more byte goes out now.
    bool still_blocked() {
        // The probe is a real byte of the cut frame, not a spare one, so the stream stays intact
        // if it does go out.
        if (!pending_.empty()) {
            ssize_t sent =
                ::send(camera_.socket().fd(), pending_.data(), 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent == 1) {
                // The byte is on its way and must not be sent again by finish().
                pending_.erase(pending_.begin());
                return false;
            }
        }
        return true;
    }
    // The rest of a frame that was cut short, blocking.
    camera_protocol::IoResult<void> finish() { return camera_.socket().write_all(pending_); }

  private:
    void encode(std::uint32_t seq) {
        // The data is filled with the low byte of seq, so neighbouring frames differ in content as
        // well as in number.
        const std::vector<std::uint8_t> data(16 * 1024, static_cast<std::uint8_t>(seq));
        wire::Frame frame{.epoch = 1,
                          .track = wire::Track::video,
                          .key_frame = seq == 0,
                          .seq = seq,
                          .capture_us = 1000 + seq,
                          .submitted_us = 2000 + seq,
                          .duration_us = 33'333,
                          .data = data};
        std::vector<std::uint8_t> payload;
        wire::encode(frame, payload);
        const ws::Bytes parts[] = {payload};
        // WebSocket requires frames from a client to be masked. The frame is built here rather
        // than by the client's send so that its bytes can be written piece by piece.
        ws::encode_message(ws::opcode::binary, parts, ws::MaskKey{9, 8, 7, 6}, pending_);
    }

    CameraClient& camera_;
    // What is left to send of the current frame; after a short write it begins in the middle of
    // that frame.
    std::vector<std::uint8_t> pending_;
};

// While the hub does not read, TCP must hold the camera back. Afterwards nothing may be missing,
// repeated or out of order.
TEST(HubSimIngest, AStalledHubBacksTheCameraUpThenReadsEverything) {
    TempPath log;
    Options options = logged_options(log);
    options.ingest.stall = IngestStall{0.2, 2.0};
    // Small buffers at both ends leave little room for data in transit, so the camera blocks after
    // few frames.
    options.ingest.receive_buffer = 4096;
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    ASSERT_TRUE(camera) << camera.error().message;
    const int small = 4096;
    ASSERT_EQ(::setsockopt(camera->socket().fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_TRUE(camera->send({hello()}));
    // Frames written before the stall begins would simply be read, so the test waits until the hub
    // says it has stopped.
    ASSERT_TRUE(server.wait_logged("camera 1: not reading"));

    FrameWriter writer(*camera);
    std::uint32_t frames = 0;
    bool blocked = false;
    while (!blocked && frames < 4096) { // 64 MiB at most
        // The frame that gets cut short is counted as well, because finish() completes it later.
        // That is why the hub must log exactly this many frames.
        blocked = !writer.try_frame(frames++);
    }
    ASSERT_TRUE(blocked) << frames << " frames went out while the hub was not reading";
    // A hub that was merely slow would make room during this pause, and the probe byte would then
    // go out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(writer.still_blocked());

    // The hub reads on after the stall and takes everything.
    ASSERT_TRUE(camera->socket().set_write_timeout(std::chrono::seconds(5)));
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(camera->send_close(1000, ""));
    std::vector<std::uint32_t> seqs;
    for (const IngestLine& line : lines_until_gone(log, 1)) {
        if (line.message == "frame") {
            // 16 * 1024 bytes of data, without the frame's header fields.
            EXPECT_EQ(line.bytes, "16384");
            seqs.push_back(static_cast<std::uint32_t>(std::stoul(line.seq)));
        }
    }
    // Must hold before the loop, which indexes seqs up to frames.
    ASSERT_EQ(seqs.size(), frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        EXPECT_EQ(seqs[i], i);
    }
    EXPECT_TRUE(server.logged("camera 1: reading again"));
}

// The hub drops the first connection without a close frame, as if it had crashed, and must do so
// only once.
TEST(HubSimIngest, TheHubVanishesMidMessageOnceThenServesTheNextCamera) {
    TempPath log;
    Options options = logged_options(log);
    options.ingest.vanish_at = 0.3;
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    {
        auto camera = CameraClient::connect(server.port());
        ASSERT_TRUE(camera) << camera.error().message;
        ASSERT_TRUE(camera->send({hello("first")}));
        // Frames until the hub has gone: a write fails at last.
        const std::vector<std::uint8_t> data(64 * 1024, 7);
        bool failed = false;
        // At most 250 frames 20 ms apart, about five seconds, which is well past the vanishing
        // time of 0.3 s. Writes may still succeed for a while after the hub has gone, until TCP
        // reports the loss, so the loop waits for a failure rather than expecting it at a certain
        // frame.
        for (std::uint32_t seq = 0; seq < 250 && !failed; ++seq) {
            wire::Frame frame{.epoch = 1,
                              .seq = seq,
                              .capture_us = seq,
                              .submitted_us = seq,
                              .duration_us = 33'333,
                              .data = data};
            failed = !camera->send({frame});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(failed);
        // No close frame came before the end.
        auto last = camera->next();
        // An error is the normal result here; only a close frame would be wrong.
        EXPECT_FALSE(last && last->opcode == ws::opcode::close);
    }
    auto first = lines_until_gone(log, 1);
    EXPECT_EQ(first.back().text.rfind("the hub vanished after reading ", 0), 0u)
        << first.back().text;
    // The hub is to vanish in the middle of a message, so it must have read some of one.
    EXPECT_EQ(first.back().text.find("reading 0 bytes"), std::string::npos);
    for (const IngestLine& line : first) {
        // A close frame from the hub would be a "sent" line whose text starts with "close".
        EXPECT_NE(line.text.rfind("close", 0), 0u) << "the hub sent a close frame";
    }

    auto second = CameraClient::connect(server.port());
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(second->send({hello("second")}));
    // Longer than the 0.3 s after which the first connection was dropped, so a hub that vanished
    // for each camera would be caught by the Ping below.
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past the vanishing time
    ASSERT_TRUE(second->send({wire::Ping{1, 10, 0, 0}}));
    auto pong = second->next_hub_message();
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_TRUE(pong->get_if<wire::Pong>());
    ASSERT_TRUE(second->send_close(1000, ""));
    auto close = second->next();
    ASSERT_TRUE(close) << close.error().message;
    EXPECT_EQ(testing::close_code(*close), 1000);
    EXPECT_EQ(lines_until_gone(log, 2).back().text, "the camera closed");
}

} // namespace
} // namespace hub_sim
