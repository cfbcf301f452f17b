#include "client.hpp"
#include "running_server.hpp"
#include "stream_reading.hpp"

#include "camera_protocol/nal.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <set>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;
using media_gen::testing::TestDecoder;
using sim_common::testing::TempPath;
using testing::close_code;
using testing::RunningServer;
using testing::Viewer;

const std::string REPLAY = "/local/camera/v1/replay-watch";
const std::string MEET = "?meetId=m1&platformId=p1&speed=1";

// 30 pictures with a key frame every 10, quick pauses.
Options replay_options(const std::vector<std::string>& clips, const std::string& codec = "h264") {
    Options options;
    options.cameras = {*parse_camera("id=cam1,size=160x90,fps=30,keyint=10,codec=" + codec)};
    for (const auto& clip : clips) {
        auto parsed = parse_clip(clip);
        EXPECT_TRUE(parsed) << parsed.error();
        if (parsed) {
            options.clips.push_back(*parsed);
        }
    }
    options.play_after_seconds = 0.05;
    options.next_clip_after_seconds = 0.05;
    return options;
}

// Picture i of the loop on the recording's time line, at 30 fps.
std::uint64_t at(std::uint64_t index) {
    return 5'000'000'000 + index * 1'000'000 / 30;
}

template <class T> T expect_message(Viewer& viewer) {
    auto message = viewer.next_hub_message();
    if (!message) {
        ADD_FAILURE() << message.error();
        return {};
    }
    const T* wanted = message->get_if<T>();
    if (wanted == nullptr) {
        ADD_FAILURE() << "another message, tag index " << message->kind.index();
        return {};
    }
    return *wanted;
}

struct FrameSeen {
    std::uint32_t epoch = 0;
    std::uint32_t seq = 0;
    bool key_frame = false;
    std::uint64_t capture_us = 0;
    std::uint32_t duration_us = 0;
    std::size_t bytes = 0;
    std::vector<std::size_t> unit_sizes; // the length-prefixed units
    std::uint8_t last_unit_type = 0;
    std::optional<std::uint32_t> shown; // the number the decoded picture shows
};

struct ClipSeen {
    wire::Clip clip;
    wire::StreamConfig config;
    std::vector<FrameSeen> frames;
};

// Reads a clip's Clip and StreamConfig, answers Ready at once, and reads the
// frames up to the Play that the hub sends only once every frame is out;
// each picture is decoded when `decode` is set.
ClipSeen read_ready_clip(Viewer& viewer, bool decode) {
    ClipSeen seen;
    seen.clip = expect_message<wire::Clip>(viewer);
    seen.config = expect_message<wire::StreamConfig>(viewer);
    EXPECT_TRUE(viewer.send(wire::ViewerToHub{wire::Ready{seen.clip.task}}));
    std::optional<TestDecoder> decoder;
    if (decode) {
        auto opened = TestDecoder::open(
            seen.config.codec == wire::VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC,
            seen.config.record);
        EXPECT_TRUE(opened) << opened.error();
        if (opened) {
            decoder.emplace(std::move(opened).value());
        }
    }
    for (int messages = 0; messages < 100; ++messages) {
        auto message = viewer.next_hub_message();
        if (!message) {
            ADD_FAILURE() << message.error();
            break;
        }
        if (const auto* play = message->get_if<wire::Play>()) {
            EXPECT_EQ(play->task, seen.clip.task);
            break;
        }
        const auto* frame = message->get_if<wire::Frame>();
        if (frame == nullptr) {
            ADD_FAILURE() << "neither a frame nor Play, tag index " << message->kind.index();
            break;
        }
        FrameSeen item{frame->epoch,
                       frame->seq,
                       frame->key_frame,
                       frame->capture_us,
                       frame->duration_us,
                       frame->data.size(),
                       {},
                       0,
                       std::nullopt};
        std::vector<camera_protocol::nal::ByteView> units;
        EXPECT_TRUE(camera_protocol::nal::split_length_prefixed(frame->data, units));
        for (const auto& unit : units) {
            item.unit_sizes.push_back(unit.size());
        }
        if (!units.empty()) {
            item.last_unit_type = seen.config.codec == wire::VideoCodec::h264
                                      ? camera_protocol::nal::h264_unit_type(units.back())
                                      : camera_protocol::nal::hevc_unit_type(units.back());
        }
        if (decoder) {
            auto pictures = decoder->decode(frame->data);
            if (pictures && pictures->size() == 1) {
                auto rgba = media_gen::testing::to_rgba(*pictures->front());
                item.shown = media_gen::read_frame_number(rgba.pixels, rgba.width, rgba.height);
            }
        }
        seen.frames.push_back(std::move(item));
    }
    return seen;
}

// The rules a replay viewer holds a clip to, each named; the names of those
// the clip breaks.
std::set<std::string> broken_rules(const ClipSeen& seen) {
    std::set<std::string> broken;
    const auto& frames = seen.frames;
    if (frames.empty() || frames.front().seq != 0 || !frames.front().key_frame) {
        broken.insert("first");
    }
    std::uint64_t bytes = 0;
    bool has_from = false;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i > 0 && frames[i].seq != frames[i - 1].seq + 1) {
            broken.insert("consecutive");
        }
        if (i > 0 && frames[i].capture_us <= frames[i - 1].capture_us) {
            broken.insert("increasing");
        }
        if (frames[i].capture_us > seen.clip.to_us) {
            broken.insert("after-to");
        }
        has_from = has_from || frames[i].capture_us == seen.clip.from_us;
        bytes += frames[i].bytes;
    }
    if (!has_from) {
        broken.insert("from");
    }
    if (bytes > 50'331'648) {
        broken.insert("size");
    }
    return broken;
}

struct LogLine {
    std::uint64_t time_us = 0;
    std::uint64_t viewer = 0;
    std::string event;
    std::uint32_t task = 0;
};

std::vector<LogLine> read_replay_log(const std::string& path) {
    std::ifstream log(path);
    std::string line;
    std::getline(log, line);
    EXPECT_EQ(line, "time_us,viewer,event,task");
    std::vector<LogLine> lines;
    while (std::getline(log, line)) {
        LogLine read;
        char event[16] = {};
        if (std::sscanf(line.c_str(), "%" SCNu64 ",%" SCNu64 ",%15[a-z],%" SCNu32, &read.time_us,
                        &read.viewer, event, &read.task) != 4) {
            ADD_FAILURE() << "replay log line \"" << line << "\"";
            break;
        }
        read.event = event;
        lines.push_back(std::move(read));
    }
    return lines;
}

TEST(HubSimReplay, ClipsPlayInTurnAsTheViewerAnswers) {
    TempPath replay_log;
    Options options = replay_options({"camera=cam1,from=13,to=17,speed=50",
                                      "camera=cam1,from=20,to=20,task=7,play=0,cut=0.1,end=1",
                                      "camera=cam1,from=0,to=1,cut=0.1,end=1"});
    options.replay_log = replay_log.path();
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    auto viewer = Viewer::connect(server.port(), REPLAY + MEET);
    ASSERT_TRUE(viewer) << viewer.error().message;
    EXPECT_EQ(viewer->hub().name, "hub-sim");
    EXPECT_EQ(viewer->hub().id, "hub-sim-1");

    // The first clip comes whole, from the key frame at 10, before any answer.
    EXPECT_EQ(expect_message<wire::Clip>(*viewer), (wire::Clip{1, at(13), at(17), 50}));
    auto config = expect_message<wire::StreamConfig>(*viewer);
    EXPECT_EQ(config.epoch, 1u);
    EXPECT_EQ(config.codec, wire::VideoCodec::h264);
    EXPECT_EQ(config.width, 160);
    EXPECT_EQ(config.fps, 30);
    EXPECT_FALSE(config.sound);
    auto decoder = TestDecoder::open(AV_CODEC_ID_H264, config.record);
    ASSERT_TRUE(decoder) << decoder.error();
    for (std::uint32_t seq = 0; seq < 8; ++seq) {
        auto message = viewer->next_hub_message();
        ASSERT_TRUE(message) << message.error();
        const auto* frame = message->get_if<wire::Frame>();
        ASSERT_TRUE(frame) << "seq " << seq;
        EXPECT_EQ(frame->epoch, 1u);
        EXPECT_EQ(frame->track, wire::Track::video);
        EXPECT_EQ(frame->seq, seq);
        EXPECT_EQ(frame->key_frame, seq == 0);
        EXPECT_EQ(frame->capture_us, at(10 + seq));
        EXPECT_EQ(frame->duration_us, 33'333u);
        auto pictures = decoder->decode(frame->data);
        ASSERT_TRUE(pictures) << pictures.error();
        ASSERT_EQ(pictures->size(), 1u);
        auto shown = media_gen::testing::to_rgba(*pictures->front());
        EXPECT_EQ(media_gen::read_frame_number(shown.pixels, shown.width, shown.height), 10 + seq);
    }
    ASSERT_TRUE(viewer->send(wire::ViewerToHub{wire::Ready{1}}));
    EXPECT_EQ(expect_message<wire::Play>(*viewer).task, 1u);
    ASSERT_TRUE(viewer->send(wire::ViewerToHub{wire::Done{1}}));

    // Task 7 is not played: its cut ends the wait after Ready, with End.
    EXPECT_EQ(expect_message<wire::Clip>(*viewer), (wire::Clip{7, at(20), at(20), 100}));
    EXPECT_EQ(expect_message<wire::StreamConfig>(*viewer).epoch, 7u);
    auto only = expect_message<wire::Frame>(*viewer);
    EXPECT_EQ(only.epoch, 7u);
    EXPECT_EQ(only.seq, 0u);
    EXPECT_TRUE(only.key_frame);
    EXPECT_EQ(only.capture_us, at(20));
    ASSERT_TRUE(viewer->send(wire::ViewerToHub{wire::Ready{7}}));
    EXPECT_EQ(expect_message<wire::End>(*viewer).task, 7u);

    // Task 3 (its place in the script) is never answered: End after its cut.
    EXPECT_EQ(expect_message<wire::Clip>(*viewer).task, 3u);
    EXPECT_EQ(expect_message<wire::StreamConfig>(*viewer).epoch, 3u);
    EXPECT_EQ(expect_message<wire::Frame>(*viewer).seq, 0u);
    EXPECT_EQ(expect_message<wire::Frame>(*viewer).seq, 1u);
    EXPECT_EQ(expect_message<wire::End>(*viewer).task, 3u);

    // Then the watch idles until the hub stops.
    ASSERT_TRUE(server.wait_logged("every clip played"));
    server.request_stop();
    auto closing = viewer->next();
    ASSERT_TRUE(closing) << closing.error().message;
    EXPECT_EQ(close_code(*closing), 1001);
    (void)viewer->send_close();
    server.stop();

    // The hub's steps in the order they happened, each after what it waits for.
    auto lines = read_replay_log(replay_log.path());
    std::vector<std::string> events;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        events.push_back(lines[i].event + " " + std::to_string(lines[i].task));
        EXPECT_EQ(lines[i].viewer, lines[0].viewer);
        if (i > 0) {
            EXPECT_GE(lines[i].time_us, lines[i - 1].time_us);
        }
    }
    const std::vector<std::string> expected = {"clip 1", "frames 1", "ready 1",  "play 1",
                                               "done 1", "clip 7",   "frames 7", "ready 7",
                                               "end 7",  "clip 3",   "frames 3", "end 3"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(server.logged(": play task=1"));
}

TEST(HubSimReplay, EachFaultBreaksTheRuleItIsNamedFor) {
    struct Case {
        std::string fault;
        std::set<std::string> broken;
        std::uint64_t from_us;
        std::size_t frames;
    };
    // Pictures 10-19 unless a fault changes them.
    const Case cases[] = {
        {"none", {}, at(13), 10},
        {"gap", {"consecutive"}, at(13), 9},
        {"order", {"increasing"}, at(13), 10},
        {"after", {"after-to"}, at(13), 11},
        {"no-from", {"from"}, at(13) + 1, 10},
        {"oversize", {"size"}, at(13), 10},
    };
    for (const Case& c : cases) {
        RunningServer server(replay_options({"camera=cam1,from=13,to=19,fault=" + c.fault}));
        ASSERT_TRUE(server.running());
        auto viewer = Viewer::connect(server.port(), REPLAY + MEET);
        ASSERT_TRUE(viewer) << viewer.error().message;
        ClipSeen seen = read_ready_clip(*viewer, false);
        EXPECT_EQ(seen.clip.from_us, c.from_us) << c.fault;
        EXPECT_EQ(seen.clip.to_us, at(19)) << c.fault;
        EXPECT_EQ(seen.frames.size(), c.frames) << c.fault;
        EXPECT_EQ(broken_rules(seen), c.broken) << c.fault;
        (void)viewer->send_close();
    }
}

TEST(HubSimReplay, PaddedFramesStillShowTheirPictures) {
    struct Case {
        std::string codec;
        std::uint8_t filler_type;
    };
    const Case cases[] = {{"h264", 12}, {"hevc", 38}};
    constexpr std::size_t PAD = 100'000;
    for (const Case& c : cases) {
        RunningServer server(
            replay_options({"camera=cam1,from=2,to=5,pad=" + std::to_string(PAD)}, c.codec));
        ASSERT_TRUE(server.running());
        auto viewer = Viewer::connect(server.port(), REPLAY + MEET);
        ASSERT_TRUE(viewer) << viewer.error().message;
        ClipSeen seen = read_ready_clip(*viewer, true);
        ASSERT_EQ(seen.frames.size(), 6u) << c.codec;
        std::size_t total = 0;
        for (std::uint32_t i = 0; i < seen.frames.size(); ++i) {
            const FrameSeen& frame = seen.frames[i];
            total += frame.bytes;
            ASSERT_GE(frame.unit_sizes.size(), 2u) << c.codec;
            EXPECT_EQ(frame.unit_sizes.back(), PAD - 4) << c.codec;
            EXPECT_EQ(frame.last_unit_type, c.filler_type) << c.codec;
            EXPECT_EQ(frame.shown, i) << c.codec << " frame " << i;
        }
        EXPECT_GE(total, seen.frames.size() * PAD) << c.codec;
        EXPECT_TRUE(broken_rules(seen).empty()) << c.codec;
        (void)viewer->send_close();
    }
}

TEST(HubSimReplay, AWatchWithoutMeetOrPlatformCloses) {
    RunningServer server(replay_options({"camera=cam1,from=0,to=1"}));
    ASSERT_TRUE(server.running());
    const std::string queries[] = {"", "?meetId=m1", "?platformId=p1", "?meetId=&platformId=p1",
                                   "?meetId=m1&platformId="};
    for (const std::string& query : queries) {
        auto viewer = Viewer::connect(server.port(), REPLAY + query);
        ASSERT_TRUE(viewer) << query << ": " << viewer.error().message;
        auto message = viewer->next();
        ASSERT_TRUE(message) << query << ": " << message.error().message;
        EXPECT_EQ(close_code(*message), 1000) << query;
        (void)viewer->send_close();
    }
}

TEST(HubSimReplay, AKeyIsCheckedOnTheReplayWatch) {
    Options options = replay_options({"camera=cam1,from=0,to=1"});
    options.key = "s3cret";
    RunningServer server(std::move(options));
    ASSERT_TRUE(server.running());
    EXPECT_FALSE(Viewer::connect(server.port(), REPLAY + MEET));
    auto viewer =
        Viewer::connect(server.port(), REPLAY + MEET, {{"x-brannovale-camera-key", "s3cret"}});
    ASSERT_TRUE(viewer) << viewer.error().message;
    EXPECT_EQ(expect_message<wire::Clip>(*viewer).task, 1u);
    (void)viewer->send_close();
}

TEST(HubSimReplay, ClipsThatCannotBePlayedStopTheStart) {
    struct Case {
        std::vector<std::string> clips;
        std::string error;
    };
    const Case cases[] = {
        {{"camera=cam9,from=0,to=1"}, "clip of cam9: no such live camera"},
        {{"camera=cam1,from=0,to=30"}, "clip of cam1: to=30 is past the loop's 30 pictures"},
        {{"camera=cam1,from=0,to=1", "camera=cam1,from=0,to=1,task=1"},
         "clip task 1 is used twice"},
    };
    for (const Case& c : cases) {
        Options options = replay_options(c.clips);
        options.cameras.push_back(*parse_camera("id=cam9,live=0"));
        options.port = 0;
        options.loop_seconds = 1;
        sim_common::testing::LogLines lines;
        auto server = Server::open(std::move(options), lines.log());
        ASSERT_FALSE(server) << c.error;
        EXPECT_EQ(server.error(), c.error);
    }
}

} // namespace
} // namespace hub_sim
