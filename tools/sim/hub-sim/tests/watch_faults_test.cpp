// The live watch's stream faults, met by a viewer in-process: a dripped
// stream reads the same as a whole one, a frame of 2^63 bytes is announced
// and nothing follows, and the close that ends a watch carries the reason
// asked for, however long and whatever its bytes.
#include "client.hpp"
#include "running_server.hpp"
#include "stream_reading.hpp"
#include "watch_faults.hpp"

#include "sim_common/close_frame.hpp"

#include <gtest/gtest.h>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;
using testing::RunningServer;
using testing::Viewer;

const std::string WATCH = "/local/camera/v1/watch?camera=cam1";

Options one_camera() {
    Options options;
    options.cameras = {*parse_camera("id=cam1,size=160x90,fps=30")};
    return options;
}

// The first `count` messages of the watch: "config" and "video SEQ".
std::vector<std::string> first_messages(Viewer& viewer, std::size_t count) {
    std::vector<std::string> seen;
    while (seen.size() < count) {
        auto message = viewer.next_camera_message();
        if (!message) {
            seen.push_back(message.error());
            break;
        }
        if (message->get_if<wire::StreamConfig>() != nullptr) {
            seen.push_back("config");
        } else if (const auto* frame = message->get_if<wire::Frame>()) {
            seen.push_back("video " + std::to_string(frame->seq));
        }
    }
    return seen;
}

TEST(HubSimWatchFaults, ADrippedStreamReadsAsAWholeOne) {
    Options options = one_camera();
    options.drip = true;
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto viewer = Viewer::connect(server.port(), WATCH);
    ASSERT_TRUE(viewer) << viewer.error().message;
    const std::vector<std::string> expected = {"config", "video 0", "video 1", "video 2"};
    EXPECT_EQ(first_messages(*viewer, expected.size()), expected);
}

TEST(HubSimWatchFaults, AHugeFrameIsAnnouncedAfterTheAskedFramesAndNothingFollows) {
    const auto head = huge_frame_head();
    EXPECT_EQ(head[0], 0x82);
    EXPECT_EQ(head[1], 127);
    EXPECT_EQ(head[2], 0x80);
    for (std::size_t i = 3; i < head.size(); ++i) {
        EXPECT_EQ(head[i], 0) << i;
    }

    Options options = one_camera();
    options.huge_frame_after = 2;
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto viewer = Viewer::connect(server.port(), WATCH);
    ASSERT_TRUE(viewer) << viewer.error().message;
    const std::vector<std::string> expected = {"config", "video 0", "video 1"};
    EXPECT_EQ(first_messages(*viewer, expected.size()), expected);
    // The viewer's reader refuses the length before it reads a byte of it.
    auto huge = viewer->next();
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, camera_protocol::IoKind::invalid_data) << huge.error().message;
}

TEST(HubSimWatchFaults, TheEndingCloseCarriesTheAskedReason) {
    std::string laden;
    for (int i = 0; i < 300; ++i) {
        laden += static_cast<char>(1 + i % 31);
        laden += "\x1b[31m";
    }
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {{"no reason", ""}, {"a reason", "the meet is over"}};
    for (const Case& c : cases) {
        Options options = one_camera();
        options.end_watch_after_seconds = 0.2;
        options.end_watch_reason = c.reason;
        RunningServer server(std::move(options));
        ASSERT_TRUE(server.running());
        auto viewer = Viewer::connect(server.port(), WATCH);
        ASSERT_TRUE(viewer) << viewer.error().message;
        std::optional<camera_protocol::ws::Message> close;
        for (int messages = 0; messages < 100 && !close; ++messages) {
            auto message = viewer->next();
            ASSERT_TRUE(message) << c.name << ": " << message.error().message;
            if (testing::close_code(*message)) {
                close = std::move(message).value();
            }
        }
        ASSERT_TRUE(close) << c.name;
        auto read = sim_common::read_close(close->payload);
        EXPECT_EQ(read.code, 1000) << c.name;
        EXPECT_EQ(read.reason, c.reason) << c.name;
        (void)viewer->send_close();
    }

    // A reason past 125 bytes makes a control frame the protocol forbids:
    // the viewer's reader refuses it.
    Options options = one_camera();
    options.end_watch_after_seconds = 0.2;
    options.end_watch_reason = laden;
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto viewer = Viewer::connect(server.port(), WATCH);
    ASSERT_TRUE(viewer) << viewer.error().message;
    camera_protocol::IoResult<camera_protocol::ws::Message> message = viewer->next();
    for (int messages = 0; messages < 100 && message; ++messages) {
        message = viewer->next();
    }
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error().kind, camera_protocol::IoKind::invalid_data)
        << message.error().message;
}

} // namespace
} // namespace hub_sim
