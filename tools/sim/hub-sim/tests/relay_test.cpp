#include "camera_client.hpp"
#include "client.hpp"
#include "running_server.hpp"
#include "stream_reading.hpp"

#include "sim_common/camera_media.hpp"
#include "sim_common/camera_stream.hpp"

#include "camera_protocol/clock.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;
using sim_common::testing::expect_loop_pictures;
using testing::CameraClient;
using testing::http_get;
using testing::RunningServer;
using testing::Viewer;

const std::string WATCH = "/local/camera/v1/watch";
const std::string LISTING = "/local/camera/v1/cameras?meetId=m1&dayId=d1&platformId=p1";

wire::Hello hello(std::string id, std::string name = "OBS main") {
    return wire::Hello{wire::PROTOCOL_VERSION, std::move(id), "OBS", std::move(name)};
}

nlohmann::json listing(std::uint16_t port) {
    auto answer = http_get(port, LISTING);
    if (!answer) {
        ADD_FAILURE() << answer.error();
        return {};
    }
    return nlohmann::json::parse(answer->body);
}

// The KeyFrameRequests the camera gets before the Pong to its Ping `seq`
// (anything else before it is a failure).
int key_frame_requests_before_pong(CameraClient& camera, std::uint32_t seq) {
    if (!camera.send({wire::Ping{seq, seq, 0, 0}})) {
        ADD_FAILURE() << "the camera could not send a Ping";
        return -1;
    }
    int requests = 0;
    for (;;) {
        auto message = camera.next_hub_message();
        if (!message) {
            ADD_FAILURE() << message.error();
            return -1;
        }
        if (message->get_if<wire::KeyFrameRequest>()) {
            ++requests;
            continue;
        }
        const auto* pong = message->get_if<wire::Pong>();
        EXPECT_TRUE(pong != nullptr && pong->seq == seq);
        return requests;
    }
}

// The camera's Ping answered: everything it sent before has been taken in.
void expect_pong(CameraClient& camera, std::uint32_t seq) {
    EXPECT_GE(key_frame_requests_before_pong(camera, seq), 0);
}

TEST(HubSimRelay, AWatchOfAnIngestedCameraGetsItsStreamUnchanged) {
    sim_common::testing::LogLines encoder_log;
    auto setup = parse_camera("id=obs1,size=160x90,fps=30,sound=1");
    ASSERT_TRUE(setup) << setup.error();
    auto media = sim_common::encode_camera_media(*setup, 1, encoder_log.log());
    ASSERT_TRUE(media) << media.error();
    sim_common::CameraStream stream(*media, 1, camera_protocol::now_us());
    stream.set_sound(true, camera_protocol::now_us());

    Options options;
    options.roles = {*parse_role("meet=m1,day=d1,platform=p1,role=main,camera=obs1")};
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    ASSERT_TRUE(camera) << camera.error().message;
    ASSERT_TRUE(camera->send({hello("obs1")}));
    ASSERT_TRUE(camera->send({wire::ObsSource{160, 90, true}}));
    const wire::StreamConfig config = stream.config();
    ASSERT_TRUE(camera->send({config}));
    expect_pong(*camera, 1);

    const auto body = listing(server.port());
    EXPECT_EQ(body["cameras"], nlohmann::json::parse(R"([
        {"id": "obs1", "name": "OBS main", "live": true}])"));
    EXPECT_EQ(body["roles"], nlohmann::json::parse(R"([
        {"role": "main", "cameraId": "obs1", "name": "OBS main", "live": true}])"));

    // One viewer by id without sound, one by role with sound.
    auto quiet = Viewer::connect(server.port(), WATCH + "?camera=obs1");
    ASSERT_TRUE(quiet) << quiet.error().message;
    auto loud = Viewer::connect(server.port(),
                                WATCH + "?meetId=m1&dayId=d1&platformId=p1&role=main&sound=1");
    ASSERT_TRUE(loud) << loud.error().message;
    for (Viewer* viewer : {&*quiet, &*loud}) {
        auto first = viewer->next_camera_message();
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first->get_if<wire::StreamConfig>());
        EXPECT_EQ(*first->get_if<wire::StreamConfig>(), config);
    }
    // Each new watcher asks the camera for a key frame (one request may
    // serve both).
    int requests = 0;
    for (std::uint32_t seq = 10; seq < 40 && requests == 0; ++seq) {
        requests = key_frame_requests_before_pong(*camera, seq);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(requests, 0);

    std::vector<wire::Frame> sent;
    for (int i = 0; i < 12; ++i) {
        // Pictures are stamped when taken: a little apart, as a camera's are.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sent.push_back(stream.next_video().frame);
        sent.push_back(stream.next_sound().frame);
    }
    for (const wire::Frame& frame : sent) {
        ASSERT_TRUE(camera->send({frame}));
    }
    expect_loop_pictures(*quiet, config, 12); // video only, each picture intact
    for (const wire::Frame& expected : sent) {
        auto message = loud->next_camera_message();
        ASSERT_TRUE(message) << message.error();
        ASSERT_TRUE(message->get_if<wire::Frame>());
        EXPECT_EQ(*message->get_if<wire::Frame>(), expected);
    }

    // A new name and a new StreamConfig reach the listing and the watchers.
    ASSERT_TRUE(camera->send({wire::Name{"  OBS left  "}}));
    wire::StreamConfig next = config;
    next.epoch = 2;
    ASSERT_TRUE(camera->send({next}));
    expect_pong(*camera, 2);
    for (Viewer* viewer : {&*quiet, &*loud}) {
        auto message = viewer->next_camera_message();
        ASSERT_TRUE(message) << message.error();
        ASSERT_TRUE(message->get_if<wire::StreamConfig>());
        EXPECT_EQ(message->get_if<wire::StreamConfig>()->epoch, 2u);
    }
    EXPECT_EQ(listing(server.port())["cameras"][0]["name"], "OBS left");

    // The camera leaves: its watches end and it leaves the listing.
    ASSERT_TRUE(camera->send_close(1000, ""));
    for (Viewer* viewer : {&*quiet, &*loud}) {
        auto end = viewer->next_camera_message();
        ASSERT_FALSE(end);
        EXPECT_EQ(end.error(), "close 1000 the camera left");
        (void)viewer->send_close();
    }
    ASSERT_TRUE(server.wait_logged("camera 1: gone"));
    const auto after = listing(server.port());
    EXPECT_EQ(after["cameras"], nlohmann::json::array());
    EXPECT_EQ(after["roles"], nlohmann::json::parse(R"([
        {"role": "main", "cameraId": "obs1", "live": false}])"));
    auto late = Viewer::connect(server.port(), WATCH + "?camera=obs1");
    ASSERT_TRUE(late) << late.error().message;
    auto refused = late->next_camera_message();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "close 1000 no such camera");
}

TEST(HubSimRelay, AnIdAlreadyHereIsRefused) {
    Options options;
    options.cameras = {*parse_camera("id=cam1,live=0")};
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    const std::string refusal = "close 4002 a camera with this id is already here";

    auto synthetic_twin = CameraClient::connect(server.port());
    ASSERT_TRUE(synthetic_twin) << synthetic_twin.error().message;
    ASSERT_TRUE(synthetic_twin->send({hello("cam1")}));
    auto first = synthetic_twin->next_hub_message();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), refusal);

    auto original = CameraClient::connect(server.port());
    ASSERT_TRUE(original) << original.error().message;
    ASSERT_TRUE(original->send({hello("obs1", "First")}));
    expect_pong(*original, 1);
    auto twin = CameraClient::connect(server.port());
    ASSERT_TRUE(twin) << twin.error().message;
    ASSERT_TRUE(twin->send({hello("obs1", "Second")}));
    auto second = twin->next_hub_message();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refusal);

    // The first one stays, listed once under its own name.
    expect_pong(*original, 2);
    EXPECT_EQ(listing(server.port())["cameras"], nlohmann::json::parse(R"([
        {"id": "cam1", "name": "cam1", "live": false},
        {"id": "obs1", "name": "First", "live": true}])"));

    // Once it has left, the id is free again.
    ASSERT_TRUE(original->send_close(1000, ""));
    ASSERT_TRUE(server.wait_logged("gone the camera closed"));
    auto again = CameraClient::connect(server.port());
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->send({hello("obs1", "Again")}));
    expect_pong(*again, 3);
    EXPECT_EQ(listing(server.port())["cameras"][1]["name"], "Again");
}

TEST(HubSimRelay, ASlowWatcherLosesFramesUntilAKeyFrameAndHoldsNothingUp) {
    Options options;
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto camera = CameraClient::connect(server.port());
    ASSERT_TRUE(camera) << camera.error().message;
    ASSERT_TRUE(camera->send({hello("obs1")}));
    wire::StreamConfig config{.epoch = 1,
                              .codec = wire::VideoCodec::h264,
                              .width = 160,
                              .height = 90,
                              .fps = 30,
                              .record = {1, 2, 3},
                              .sound = std::nullopt};
    ASSERT_TRUE(camera->send({config}));
    expect_pong(*camera, 1);
    auto viewer = Viewer::connect(server.port(), WATCH + "?camera=obs1");
    ASSERT_TRUE(viewer) << viewer.error().message;
    auto first = viewer->next_camera_message();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->get_if<wire::StreamConfig>());

    // Reads one frame, checking that frames only ever skip to a key frame;
    // false at the end of the watch.
    std::vector<std::uint32_t> seqs;
    std::optional<std::string> end;
    auto read_frame = [&]() {
        auto message = viewer->next_camera_message();
        if (!message) {
            end = message.error();
            return false;
        }
        const auto* frame = message->get_if<wire::Frame>();
        if (frame == nullptr || frame->data.size() != 64u * 1024) {
            ADD_FAILURE() << "not a frame of 64 KiB";
            return false;
        }
        EXPECT_EQ(frame->data[0], static_cast<std::uint8_t>(frame->seq));
        if (!seqs.empty()) {
            EXPECT_GT(frame->seq, seqs.back());
            if (frame->seq != seqs.back() + 1) {
                EXPECT_TRUE(frame->key_frame) << "seq " << frame->seq << " after " << seqs.back();
            }
        }
        seqs.push_back(frame->seq);
        return true;
    };

    // 600 frames of 64 KiB (37.5 MiB, far more than the queue and the socket
    // buffers hold), a key frame every 30, while the viewer takes one frame
    // now and then only (so that the hub's writes to it never wait long).
    constexpr std::uint32_t FRAMES = 600;
    {
        std::atomic<bool> camera_done{false};
        std::jthread slow_viewer([&] {
            while (!camera_done.load() && read_frame()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        for (std::uint32_t seq = 0; seq < FRAMES; ++seq) {
            const std::vector<std::uint8_t> data(64 * 1024, static_cast<std::uint8_t>(seq));
            ASSERT_TRUE(camera->send({wire::Frame{.epoch = 1,
                                                  .track = wire::Track::video,
                                                  .key_frame = seq % 30 == 0,
                                                  .seq = seq,
                                                  .capture_us = 1000 + seq,
                                                  .submitted_us = 1000 + seq,
                                                  .duration_us = 33'333,
                                                  .data = data}}));
        }
        // The camera is answered at once: nothing waited for the viewer.
        expect_pong(*camera, 2);
        camera_done.store(true);
    }
    ASSERT_TRUE(camera->send_close(1000, ""));
    for (std::uint32_t messages = 0; messages <= FRAMES && read_frame(); ++messages) {
    }
    EXPECT_EQ(end, "close 1000 the camera left");
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs.front(), 0u);
    EXPECT_LT(seqs.size(), FRAMES);
    EXPECT_TRUE(server.logged("more messages dropped until a key frame"));
}

} // namespace
} // namespace hub_sim
