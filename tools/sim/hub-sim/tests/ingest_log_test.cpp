/*
 * Checks how camera messages become lines of the ingest CSV log. Camera text is cleaned first, so
 * that it cannot add columns or rows; then messages are encoded, decoded, described and printed as
 * one line with a given time and connection. The last test drives the log itself from several
 * threads and reads the file back once the writers have ended. It also covers a log that cannot be
 * created and one that was not asked for.
 */
#include "ingest_events.hpp"
#include "ingest_log.hpp"

#include "camera_client.hpp"
#include "stream_reading.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace hub_sim {
namespace {

namespace wire = camera_protocol::wire;

TEST(HubSimIngestLog, CameraTextIsCleanedAndCut) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Commas, control characters and DEL each become one space, so "a,b,,c" keeps its length as "a
    // b  c". The NUL case passes its length, 5, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"Platform A", "Platform A"},
        {"a,b,,c", "a b  c"},
        {"line\nbreak\r\ttab\x7F", "line break  tab "},
        {std::string("nul\0x", 5), "nul x"},
        {std::string(250, 'x'), std::string(200, 'x')},
        // Cut before a two-byte character that would straddle byte 200.
        {std::string(199, 'x') + "\xC3\xA9", std::string(199, 'x')},
        {"Caméra", "Caméra"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean_camera_text(c.text), c.expected) << c.text;
    }
}

// Columns after the connection are message, epoch, track, seq, key_frame, capture_us, bytes and
// text. A kind that lacks a value leaves its column empty, so the commas still line up.
TEST(HubSimIngestLog, EachMessageKindHasItsColumnsAndText) {
    wire::Controls controls;
    controls.lens = 2;
    controls.focus_mode = 1;
    controls.flags = 5;
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    wire::Frame frame{.epoch = 3,
                      .track = wire::Track::sound,
                      .key_frame = true,
                      .seq = 17,
                      .capture_us = 123456789,
                      .submitted_us = 123456800,
                      .duration_us = 21333,
                      .data = data};
    struct Case {
        wire::CameraMessage message;
        std::string line; // after "time_us,connection,"
    };
    // NN stands for the payload size, filled in below. The frame row has a fixed 5 instead,
    // because a frame's bytes column counts its data and not the encoded message.
    const Case cases[] = {
        {{wire::Hello{5, "obs1", "OBS", "Main, left\n"}}, "hello,,,,,,NN,obs1|OBS|Main  left |5"},
        {{wire::StreamConfig{.epoch = 2,
                             .codec = wire::VideoCodec::h264,
                             .width = 1280,
                             .height = 720,
                             .fps = 30,
                             .record = {1, 2},
                             .sound = wire::AacSound{48000, 2, {0x11, 0x90}}}},
         "stream_config,2,,,,,NN,h264 1280x720 30 48000/2"},
        {{wire::StreamConfig{.epoch = 1,
                             .codec = wire::VideoCodec::hevc,
                             .width = 64,
                             .height = 48,
                             .fps = 25,
                             .record = {1},
                             .sound = std::nullopt}},
         "stream_config,1,,,,,NN,hevc 64x48 25 none"},
        {{frame}, "frame,3,1,17,1,123456789,5,"},
        {{wire::Stats{.device1 = 0,
                      .device2 = 255,
                      .device_flag = true,
                      .fps_x100 = 2997,
                      .sent_bits = 1000,
                      .target_bits = 2000,
                      .queued_us = 30,
                      .rtt_us = 400,
                      .dropped = 2}},
         "stats,,,,,,NN,sent_bits=1000,target_bits=2000,queued_us=30,rtt_us=400,dropped=2,"
         "fps_x100=2997,device=0/255/1"},
        {{wire::Ping{9, 5000, 8, 4000}},
         "ping,,,9,,,NN,camera_us=5000 pong_seq=8 pong_received_us=4000"},
        {{controls}, "controls,,,,,,NN,lens=2 focus_mode=1 flags=5"},
        {{wire::Name{"New,name"}}, "name,,,,,,NN,New name"},
        {{wire::ObsSource{1920, 1080, true}}, "obs_source,,,,,,NN,1920x1080 showing=1"},
        {{wire::Unknown{0x42}}, "unknown,,,,,,NN,tag 0x42"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> payload;
        wire::CameraMessage::encode(c.message, payload);
        // An unknown message gets its payload by hand: the tag and two filler bytes, so its NN
        // becomes 3.
        if (const auto* unknown = c.message.get_if<wire::Unknown>()) {
            payload = {unknown->tag, 9, 9};
        }
        std::string expected = c.line;
        if (auto at = expected.find("NN"); at != std::string::npos) {
            expected.replace(at, 2, std::to_string(payload.size()));
        }
        // Describing the decoded message rather than c.message makes the row cover the way through
        // the wire format too.
        auto decoded = wire::CameraMessage::decode(payload);
        ASSERT_TRUE(decoded) << c.line;
        EXPECT_EQ(ingest_csv_line(11, 2, describe_camera_message(*decoded, payload)),
                  "11,2," + expected);
    }
    EXPECT_EQ(ingest_csv_line(1, 4, describe_bad_message(wire::TRUNCATED, 7)),
              "1,4,bad,,,,,,7,message is truncated");
    EXPECT_EQ(ingest_csv_line(1, 4, sent_event("pong 3")), "1,4,sent,,,,,,,pong 3");
}

TEST(HubSimIngestLog, LinesFromManyThreadsStayWhole) {
    sim_common::testing::TempPath path;
    // Two checks are needed: the first is that creation did not fail, the second that there is a
    // log at all, since an empty name succeeds without one.
    auto log = IngestLog::create_if_named(path.path());
    ASSERT_TRUE(log) << log.error();
    ASSERT_TRUE(*log);
    constexpr int THREADS = 4;
    constexpr int LINES = 200;
    {
        // The enclosing block ends the jthreads, which join when destroyed, so the 800 lines are
        // written before the file is read.
        std::vector<std::jthread> writers;
        for (int t = 1; t <= THREADS; ++t) {
            // t is copied because the loop goes on changing it while the thread runs; log outlives
            // the threads and can be shared by reference.
            writers.emplace_back([&log, t] {
                for (int i = 0; i < LINES; ++i) {
                    (*log)->write(t, sent_event("line " + std::to_string(i)));
                }
            });
        }
    }
    auto lines = testing::read_ingest_log(path.path());
    ASSERT_EQ(lines.size(), std::size_t{THREADS * LINES});
    // Indexed by connection, which runs from 1 to THREADS, so element 0 stays unused.
    std::vector<int> next(THREADS + 1, 0);
    std::uint64_t last_time = 0;
    for (const auto& line : lines) {
        // These bounds must hold before the connection is used as an index into next.
        ASSERT_GE(line.connection, 1u);
        ASSERT_LE(line.connection, std::uint64_t{THREADS});
        EXPECT_EQ(line.message, "sent");
        // Threads may interleave freely, but one thread's lines must keep their order, with none
        // lost or doubled.
        EXPECT_EQ(line.text, "line " + std::to_string(next[line.connection]++));
        // Time may not step back anywhere in the file, even between threads, so stamping and
        // writing a line must happen in the same order.
        EXPECT_GE(line.time_us, last_time);
        last_time = line.time_us;
    }
    EXPECT_FALSE(IngestLog::create_if_named("/nonexistent-dir/ingest.csv"));
    auto none = IngestLog::create_if_named("");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

} // namespace
} // namespace hub_sim
