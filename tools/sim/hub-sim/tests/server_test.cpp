/*
 * Drives a hub-sim server over loopback through its HTTP listing and its WebSocket watch, and
 * checks what comes back. Each test builds Options, usually from meet_options(), hands them to a
 * RunningServer and confirms running() before it uses the port. Listings are read with http_get,
 * while streams are read through a Viewer, whose messages arrive in the order the server sent
 * them. The tests share no state beyond the two path constants, so each server starts with fresh
 * watches, sequence numbers and faults.
 */
#include "client.hpp"
#include "running_server.hpp"
#include "stream_reading.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;
using sim_common::testing::expect_loop_pictures;
using sim_common::testing::read_capture_log;
using sim_common::testing::sound_until;
using sim_common::testing::TempPath;
using testing::close_code;
using testing::http_get;
using testing::RunningServer;
using testing::Viewer;

// The fixture covers the ways a lookup can succeed or fail. cam1 names no codec and is expected to
// stream h264 with sound, cam2 is hevc, and cam3 is not live. Platform p2's main role has no
// camera, and m2's roaming role points at "ghost", which is not among the cameras. Each spec must
// parse, because the results are dereferenced directly.
Options meet_options() {
    Options options;
    options.cameras = {
        *parse_camera("id=cam1,name=Platform A main,size=160x90,fps=30,sound=1,channels=2"),
        *parse_camera("id=cam2,name=Platform A replay,codec=hevc,size=160x90,fps=30"),
        *parse_camera("id=cam3,name=Spare,live=0")};
    options.roles = {*parse_role("meet=m1,day=d1,platform=p1,role=main,camera=cam1"),
                     *parse_role("meet=m1,day=d1,platform=p1,role=replay,camera=cam2"),
                     *parse_role("meet=m1,day=d1,platform=p2,role=main"),
                     *parse_role("meet=m2,day=d1,platform=p1,role=roaming,camera=ghost")};
    return options;
}

const std::string WATCH = "/local/camera/v1/watch";
const std::string LISTING = "/local/camera/v1/cameras";

TEST(HubSim, ListsCamerasAndTheAskedPlatformsRoles) {
    RunningServer server(meet_options());
    ASSERT_TRUE(server.running());
    auto answer = http_get(server.port(), LISTING + "?meetId=m1&dayId=d1&platformId=p1");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status_line, "HTTP/1.1 200 OK");
    // http_get reads until the server ends the connection, so the answer has to close it rather
    // than keep it open.
    EXPECT_NE(answer->head.find("Connection: close\r\n"), std::string::npos);
    auto body = nlohmann::json::parse(answer->body);
    // Comparing parsed JSON ignores key order and spacing, but array order still counts. Only the
    // two roles of m1, d1 and p1 may appear; p2's main and m2's roaming must be left out, while
    // the cameras are listed regardless of platform.
    EXPECT_EQ(body, nlohmann::json::parse(R"({
        "cameras": [{"id": "cam1", "name": "Platform A main", "live": true},
                    {"id": "cam2", "name": "Platform A replay", "live": true},
                    {"id": "cam3", "name": "Spare", "live": false}],
        "roles": [{"role": "main", "cameraId": "cam1", "name": "Platform A main", "live": true},
                  {"role": "replay", "cameraId": "cam2", "name": "Platform A replay",
                   "live": true}]})"));

    auto unknown = http_get(server.port(), "/local/camera/v1/elsewhere");
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(unknown->status_line, "HTTP/1.1 404 Not Found");
}

TEST(HubSim, AKeyIsCheckedOnListingAndWatch) {
    Options options = meet_options();
    options.key = "s3cret";
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    struct Case {
        camera_protocol::ws::Headers headers;
        std::string listing_status;
        bool watch_accepted;
    };
    // No key and a wrong key must be refused alike. The accepted case spells the header name in
    // mixed case.
    const Case cases[] = {
        {{}, "HTTP/1.1 403 Forbidden", false},
        {{{"x-brannovale-camera-key", "wrong"}}, "HTTP/1.1 403 Forbidden", false},
        {{{"X-Brannovale-Camera-Key", "s3cret"}}, "HTTP/1.1 200 OK", true},
    };
    // All cases run against one server, so a refused request must not spoil the ones after it.
    for (const Case& c : cases) {
        auto answer = http_get(server.port(), LISTING, c.headers);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status_line, c.listing_status);

        auto viewer = Viewer::connect(server.port(), WATCH + "?camera=cam1", c.headers);
        if (c.watch_accepted) {
            ASSERT_TRUE(viewer) << viewer.error().message;
            EXPECT_EQ(viewer->hub().name, "hub-sim");
            EXPECT_EQ(viewer->hub().id, "hub-sim-1");
            auto config = viewer->next_camera_message();
            ASSERT_TRUE(config) << config.error();
            EXPECT_TRUE(config->get_if<wire::StreamConfig>());
        } else {
            // A refused watch fails during the handshake, so no Viewer exists and the status line
            // arrives inside the error. The status differs by path: 503 here, 403 on the listing.
            // An unknown camera is treated differently again, being accepted and then closed.
            ASSERT_FALSE(viewer);
            EXPECT_EQ(viewer.error().message,
                      "the hub refused the camera: HTTP/1.1 503 Service Unavailable");
        }
    }
}

TEST(HubSim, AWatchStreamsConfigThenFramesInOrder) {
    TempPath capture_log;
    Options options = meet_options();
    options.capture_log = capture_log.path();
    {
        // The inner scope destroys the viewer first and then the server, both before the capture
        // log is read below.
        RunningServer server(std::move(options));
        ASSERT_TRUE(server.running());
        auto viewer = Viewer::connect(server.port(), WATCH + "?camera=cam1");
        ASSERT_TRUE(viewer) << viewer.error().message;

        auto first = viewer->next_camera_message();
        ASSERT_TRUE(first) << first.error();
        // The config has to be the very first message, since the pictures that follow are checked
        // against it.
        const auto* config = first->get_if<wire::StreamConfig>();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->epoch, 1u);
        EXPECT_EQ(config->codec, wire::VideoCodec::h264);
        EXPECT_EQ(config->width, 160);
        EXPECT_EQ(config->height, 90);
        EXPECT_EQ(config->fps, 30);
        ASSERT_FALSE(config->record.empty());
        EXPECT_EQ(config->record[0], 1); // avcC configurationVersion
        ASSERT_TRUE(config->sound);
        EXPECT_EQ(config->sound->sample_rate, 48000u);
        EXPECT_EQ(config->sound->channels, 2);
        EXPECT_FALSE(config->sound->config.empty());
        expect_loop_pictures(*viewer, *config, 12);
    }
    // Written before the next frame goes out: every frame read but the last is there.
    auto lines = read_capture_log(capture_log.path());
    // Twelve pictures were read and the last may not be logged yet, so only 11 lines, seq 0 to 10,
    // can be relied on. More lines are allowed, because the server may have sent pictures that
    // were not read.
    ASSERT_GE(lines.size(), 11u);
    for (std::uint32_t seq = 0; seq < 11; ++seq) {
        EXPECT_EQ(lines[seq].seq, seq);
        EXPECT_EQ(lines[seq].index, seq % 30); // a one-second loop at 30 fps
        EXPECT_EQ(lines[seq].epoch, 1u);
        EXPECT_EQ(lines[seq].camera, "cam1");
    }
}

// A watch names its camera either directly or through meet, day, platform and role. A lookup that
// finds no live camera still completes the handshake and is then closed with 1000, so the failure
// shows in the first message and not in connect.
TEST(HubSim, AWatchFindsItsCameraByIdOrRoleOrCloses) {
    RunningServer server(meet_options());
    ASSERT_TRUE(server.running());
    struct Case {
        std::string query;
        std::optional<wire::VideoCodec> codec; // none: closed with 1000
    };
    // The second case carries a meetId but no role, and the camera id alone decides. The five
    // closing cases are an unknown id, a camera that is not live, a role without a camera, a role
    // whose camera does not exist, and a role not defined for that meet.
    const Case cases[] = {
        {"?camera=cam2", wire::VideoCodec::hevc},
        {"?camera=cam1&meetId=m1&sound=1", wire::VideoCodec::h264},
        {"?meetId=m1&dayId=d1&platformId=p1&role=main", wire::VideoCodec::h264},
        {"?meetId=m1&dayId=d1&platformId=p1&role=replay", wire::VideoCodec::hevc},
        {"?camera=nope", std::nullopt},
        {"?camera=cam3", std::nullopt},
        {"?meetId=m1&dayId=d1&platformId=p2&role=main", std::nullopt},
        {"?meetId=m2&dayId=d1&platformId=p1&role=roaming", std::nullopt},
        {"?meetId=m1&dayId=d1&platformId=p1&role=roaming", std::nullopt},
    };
    for (const Case& c : cases) {
        auto viewer = Viewer::connect(server.port(), WATCH + c.query);
        ASSERT_TRUE(viewer) << c.query << ": " << viewer.error().message;
        // Reads the raw message because next_camera_message() would turn a close frame into error
        // text, and the numeric code is needed here.
        auto message = viewer->next();
        ASSERT_TRUE(message) << c.query << ": " << message.error().message;
        if (c.codec) {
            ASSERT_EQ(message->opcode, camera_protocol::ws::opcode::binary) << c.query;
            auto decoded = wire::CameraMessage::decode(message->payload);
            ASSERT_TRUE(decoded) << c.query;
            const auto* config = decoded->get_if<wire::StreamConfig>();
            ASSERT_TRUE(config) << c.query;
            EXPECT_EQ(config->codec, *c.codec) << c.query;
        } else {
            EXPECT_EQ(close_code(*message), 1000) << c.query;
        }
        (void)viewer->send_close();
    }
}

TEST(HubSim, SoundFlowsOnlyWhileTheViewerWantsIt) {
    RunningServer server(meet_options());
    ASSERT_TRUE(server.running());
    auto viewer = Viewer::connect(server.port(), WATCH + "?camera=cam1&sound=1");
    ASSERT_TRUE(viewer) << viewer.error().message;

    // About 1.4 sound packets per picture at 48 kHz and 30 fps.
    auto first = sound_until(*viewer, 10);
    // At that rate 10 pictures are worth about 14 packets, so a floor of 8 leaves room for uneven
    // timing. Numbering must start at 0 without holes.
    ASSERT_GE(first.size(), 8u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i], i);
    }

    ASSERT_TRUE(viewer->send_sound(false));
    // Packets sent before the server handled the request may still arrive, so this stretch is read
    // and its result ignored. Only the next stretch has to be silent.
    sound_until(*viewer, 5); // what was on its way
    EXPECT_TRUE(sound_until(*viewer, 15).empty());

    ASSERT_TRUE(viewer->send_sound(true));
    auto again = sound_until(*viewer, 15);
    ASSERT_GE(again.size(), 5u);
    // Compares neighbours only, so numbering must be gapless after the resume, but the number it
    // resumes from is left open.
    for (std::size_t i = 1; i < again.size(); ++i) {
        EXPECT_EQ(again[i], again[i - 1] + 1);
    }
    EXPECT_TRUE(server.logged(": Sound wanted=0"));
    EXPECT_TRUE(server.logged(": Sound wanted=1"));
}

// The events of a watch in order: "config EPOCH WxH" and "video EPOCH SEQ [key]".
std::vector<std::string> events(Viewer& viewer, std::size_t count) {
    std::vector<std::string> seen;
    // An error ends the loop early and its text becomes the last entry, so a closed watch shows up
    // in the caller's comparison as readable text. Messages that are neither a config nor a frame
    // add no entry and do not count towards the total.
    while (seen.size() < count) {
        auto message = viewer.next_camera_message();
        if (!message) {
            seen.push_back(message.error());
            break;
        }
        if (const auto* config = message->get_if<wire::StreamConfig>()) {
            seen.push_back("config " + std::to_string(config->epoch) + " " +
                           std::to_string(config->width) + "x" + std::to_string(config->height));
        } else if (const auto* frame = message->get_if<wire::Frame>()) {
            seen.push_back("video " + std::to_string(frame->epoch) + " " +
                           std::to_string(frame->seq) + (frame->key_frame ? " key" : ""));
        }
    }
    return seen;
}

TEST(HubSim, FaultsPlayOncePerWatch) {
    struct Case {
        std::string name;
        std::optional<std::uint64_t> gap_after;
        std::optional<std::uint64_t> reconfigure_after;
        std::vector<std::string> expected;
    };
    // With gap_after 3, seq 3 is missing and the stream goes on at 4 in the same epoch. With
    // reconfigure_after 3, frames 0 to 2 are followed by a config with epoch 2 and a smaller
    // picture, and seq starts again at 0 with a key frame.
    const Case cases[] = {
        {"gap",
         3,
         std::nullopt,
         {"config 1 160x90", "video 1 0 key", "video 1 1", "video 1 2", "video 1 4", "video 1 5"}},
        {"reconfigure",
         std::nullopt,
         3,
         {"config 1 160x90", "video 1 0 key", "video 1 1", "video 1 2", "config 2 80x44",
          "video 2 0 key", "video 2 1"}},
    };
    for (const Case& c : cases) {
        Options options = meet_options();
        options.gap_after = c.gap_after;
        options.reconfigure_after = c.reconfigure_after;
        RunningServer server(std::move(options));
        ASSERT_TRUE(server.running());
        auto viewer = Viewer::connect(server.port(), WATCH + "?camera=cam1");
        ASSERT_TRUE(viewer) << viewer.error().message;
        // The length of the expected list sets how many events are read, so adding an entry also
        // lengthens the read.
        EXPECT_EQ(events(*viewer, c.expected.size()), c.expected) << c.name;
    }
}

TEST(HubSim, AWatchEndsWithACloseFrame) {
    struct Case {
        std::string name;
        std::optional<double> end_watch_after_seconds;
        std::uint16_t code;
    };
    // A hub that stops says 1001, while a stream that reaches its own end says 1000.
    const Case cases[] = {{"hub stops", std::nullopt, 1001}, {"stream ends", 0.3, 1000}};
    for (const Case& c : cases) {
        Options options = meet_options();
        options.end_watch_after_seconds = c.end_watch_after_seconds;
        RunningServer server(std::move(options));
        ASSERT_TRUE(server.running());
        auto viewer = Viewer::connect(server.port(), WATCH + "?camera=cam1");
        ASSERT_TRUE(viewer) << viewer.error().message;
        // Waiting for the first message makes sure the watch is streaming before the stop is
        // requested.
        ASSERT_TRUE(viewer->next_camera_message());
        if (!c.end_watch_after_seconds) {
            server.request_stop();
        }
        std::optional<std::uint16_t> code;
        // Messages already on their way come before the close frame and are skipped. At 30 fps,
        // 0.3 seconds is about 9 pictures, so 100 messages is ample, and the bound keeps a stream
        // that does not end from hanging the test. If no close arrives, code stays empty and the
        // comparison fails.
        for (int messages = 0; messages < 100 && !code; ++messages) {
            auto message = viewer->next();
            ASSERT_TRUE(message) << c.name << ": " << message.error().message;
            code = close_code(*message);
        }
        EXPECT_EQ(code, c.code) << c.name;
        (void)viewer->send_close();
    }
}

} // namespace
} // namespace hub_sim
