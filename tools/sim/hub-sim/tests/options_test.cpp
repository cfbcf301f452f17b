/*
 * Checks how command line texts become Options, and how the planned ingest requests are put in
 * order. Cameras, roles and clips are written as comma-separated key=value lists with their own
 * parsers, which parse_options applies to the values of its arguments. The tests give accepted
 * values with the defaults they leave, then values just outside the limits, which must be refused.
 * The parser keeps repeated ingest times as given; sorting them is left to plan_messages.
 */
#include "ingest_plan.hpp"
#include "options.hpp"

#include <gtest/gtest.h>

namespace hub_sim {
namespace {

TEST(HubSimOptions, CameraFieldsAndDefaults) {
    // The quotes keep the comma inside the name from ending the field, and are not part of the
    // name.
    auto camera = parse_camera("id=cam1,name=\"Platform A, main\",codec=hevc,size=1920x1080,"
                               "fps=25,bitrate=4000000,keyint=50,sound=1,channels=1,live=0");
    ASSERT_TRUE(camera) << camera.error();
    EXPECT_EQ(camera->id, "cam1");
    EXPECT_EQ(camera->name, "Platform A, main");
    EXPECT_EQ(camera->codec, media_gen::VideoCodec::hevc);
    EXPECT_EQ(camera->width, 1920);
    EXPECT_EQ(camera->height, 1080);
    EXPECT_EQ(camera->fps, 25);
    EXPECT_EQ(camera->bit_rate, 4'000'000u);
    EXPECT_EQ(camera->keyint, 50u);
    EXPECT_TRUE(camera->sound);
    EXPECT_EQ(camera->channels, 1);
    EXPECT_FALSE(camera->live);

    // Defaults can depend on other fields: the name falls back to the id, and keyint to the frame
    // rate, here 60.
    auto plain = parse_camera("id=cam2,fps=60");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->name, "cam2");
    EXPECT_EQ(plain->codec, media_gen::VideoCodec::h264);
    EXPECT_EQ(plain->width, 640);
    EXPECT_EQ(plain->keyint, 60u); // one second
    EXPECT_FALSE(plain->sound);
    EXPECT_TRUE(plain->live);
}

TEST(HubSimOptions, BadCamerasAndRolesAreRefused) {
    // Among the refusals are a missing id, an odd width, a size without a height, an unknown key,
    // an unclosed quote and a word without "=". Each text has one fault, so a failure points to
    // the rule that was lost.
    const char* cameras[] = {
        "name=x",       "id=a,codec=vp9",  "id=a,size=641x360", "id=a,size=640",    "id=a,fps=0",
        "id=a,sound=2", "id=a,channels=3", "id=a,colour=red",   "id=a,name=\"open", "id=a,junk",
    };
    for (const char* text : cameras) {
        EXPECT_FALSE(parse_camera(text)) << text;
    }
    // The platform is required for a role; the camera is not, as the open role below shows.
    EXPECT_FALSE(parse_role("meet=m1,day=d1,role=main"));
    EXPECT_FALSE(parse_role("meet=m1,day=d1,platform=p1,role=main,seat=2"));
    auto open_role = parse_role("meet=m1,day=d1,platform=p1,role=main");
    ASSERT_TRUE(open_role) << open_role.error();
    EXPECT_FALSE(open_role->camera);
}

TEST(HubSimOptions, ClipFieldsAndDefaults) {
    struct Case {
        std::string text;
        ClipSetup expected;
    };
    // Keys may come in any order, and from may equal to. Fields left out of an expected value keep
    // ClipSetup's defaults, so these rows also show that the parser changes only what the text
    // names. 4194304 is 4u << 20, the largest pad accepted.
    const Case cases[] = {
        {"camera=cam1,from=10,to=40", {.camera = "cam1", .from = 10, .to = 40}},
        {"camera=cam1,from=3,to=3,speed=1,task=0,play=0,cut=0.25,end=1,pad=8",
         {.camera = "cam1",
          .from = 3,
          .to = 3,
          .speed = 1,
          .task = 0,
          .play = false,
          .cut_seconds = 0.25,
          .end = true,
          .pad = 8}},
        {"to=5,from=4,camera=\"a, b\",fault=no-from,pad=4194304",
         {.camera = "a, b", .from = 4, .to = 5, .fault = ClipFault::no_from, .pad = 4u << 20}},
        {"camera=c,from=0,to=0,fault=after", {.camera = "c", .fault = ClipFault::after}},
        {"camera=c,from=0,to=0,fault=oversize", {.camera = "c", .fault = ClipFault::oversize}},
    };
    for (const Case& c : cases) {
        auto clip = parse_clip(c.text);
        ASSERT_TRUE(clip) << c.text << ": " << clip.error();
        EXPECT_EQ(*clip, c.expected) << c.text;
    }
}

TEST(HubSimOptions, BadClipsAreRefused) {
    // Several values lie one step outside the limits: speed runs from 1 to 100, and a given pad
    // from 8 to 4194304. The last three faults are refused only because from equals to; "no-from"
    // is accepted above with from=4,to=5.
    const char* clips[] = {
        "from=0,to=1",          // no camera
        "camera=c,to=1",        // no from
        "camera=c,from=0",      // no to
        "camera=c,from=2,to=1", // backwards
        "camera=c,from=0,to=1,speed=0",
        "camera=c,from=0,to=1,speed=101",
        "camera=c,from=0,to=1,play=2",
        "camera=c,from=0,to=1,end=yes",
        "camera=c,from=0,to=1,cut=-1",
        "camera=c,from=0,to=1,task=-1",
        "camera=c,from=0,to=1,fault=late",
        "camera=c,from=0,to=1,pad=7",
        "camera=c,from=0,to=1,pad=4194305",
        "camera=c,from=-1,to=1",
        "camera=c,from=0,to=1,colour=red",
        "camera=c,from=4,to=4,fault=gap", // these need a frame after from
        "camera=c,from=4,to=4,fault=order",
        "camera=c,from=4,to=4,fault=no-from",
    };
    for (const char* text : clips) {
        EXPECT_FALSE(parse_clip(text)) << text;
    }
}

TEST(HubSimOptions, CommandLine) {
    // An option takes its value either after "=" or as the next argument; both forms are mixed
    // here. --camera and --role may be repeated and add up.
    auto options =
        parse_options({"--port=0", "--camera", "id=a", "--camera", "id=b", "--role",
                       "meet=m,day=d,platform=p,role=main,camera=a", "--key", "k", "--gap-after",
                       "5", "--stop-after-seconds", "1.5", "--loop-seconds", "0.5"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->cameras.size(), 2u);
    EXPECT_EQ(options->roles.size(), 1u);
    EXPECT_EQ(options->key, "k");
    EXPECT_EQ(options->gap_after, 5u);
    // An option that was not given stays unset, which differs from being given as 0.
    EXPECT_FALSE(options->reconfigure_after);
    EXPECT_EQ(options->stop_after_seconds, 1.5);
    EXPECT_EQ(options->loop_seconds, 0.5);
    EXPECT_TRUE(options->clips.empty());
    EXPECT_EQ(options->play_after_seconds, 0.5);
    EXPECT_EQ(options->next_clip_after_seconds, 1.0);

    auto replay = parse_options({"--camera", "id=a", "--clip", "camera=a,from=1,to=2", "--clip",
                                 "camera=a,from=3,to=4,task=9", "--replay-log", "/tmp/r.csv",
                                 "--play-after-seconds", "0", "--next-clip-after-seconds=2.5"});
    ASSERT_TRUE(replay) << replay.error();
    // Guards the two indexes below; clips keep the order in which they were given.
    ASSERT_EQ(replay->clips.size(), 2u);
    EXPECT_EQ(replay->clips[0].from, 1u);
    EXPECT_EQ(replay->clips[1].task, 9u);
    EXPECT_EQ(replay->replay_log, "/tmp/r.csv");
    // Zero is a valid time and must replace the default of 0.5, not be taken for a missing value.
    EXPECT_EQ(replay->play_after_seconds, 0.0);
    EXPECT_EQ(replay->next_clip_after_seconds, 2.5);

    // In turn: a camera id used twice, a port above 65535, a missing value, an unknown option, an
    // argument that is no option, a negative time, a clip without its end, a time that is no
    // number, and another negative time.
    const std::vector<std::vector<std::string>> refused = {
        {"--camera", "id=a", "--camera", "id=a"},
        {"--port", "70000"},
        {"--port"},
        {"--frobnicate", "1"},
        {"stray"},
        {"--loop-seconds", "-1"},
        {"--clip", "camera=a,from=1"},
        {"--play-after-seconds", "soon"},
        {"--next-clip-after-seconds", "-0.5"},
    };
    for (const auto& arguments : refused) {
        EXPECT_FALSE(parse_options(arguments)) << arguments.front();
    }
}

TEST(HubSimOptions, IngestOptions) {
    // An empty command line is valid, and nothing special happens to ingest unless it is asked
    // for.
    auto plain = parse_options({});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->ingest.log, "");
    EXPECT_FALSE(plain->ingest.refuse);
    EXPECT_FALSE(plain->ingest.busy);
    EXPECT_TRUE(plain->ingest.key_frame_at.empty());
    EXPECT_TRUE(plain->ingest.bit_rate_at.empty());
    EXPECT_FALSE(plain->ingest.stall);
    EXPECT_FALSE(plain->ingest.receive_buffer);
    EXPECT_FALSE(plain->ingest.vanish_at);
    EXPECT_FALSE(plain->ingest.drop_at);
    EXPECT_FALSE(plain->ingest.ping_flood);

    // Only the first colon of a refusal splits code from reason, so "4002:too new: update the hub"
    // keeps its second colon in the reason. --ingest-busy is a plain switch and does not swallow
    // the argument after it.
    auto options = parse_options({"--ingest-log",
                                  "/tmp/i.csv",
                                  "--ingest-refuse",
                                  "4002:too new: update the hub",
                                  "--ingest-busy",
                                  "--ingest-key-frame-at",
                                  "1.5",
                                  "--ingest-key-frame-at=0",
                                  "--ingest-bitrate-at",
                                  "2:2000000",
                                  "--ingest-bitrate-at",
                                  "0.5:1",
                                  "--ingest-stall",
                                  "1:0.25",
                                  "--ingest-receive-buffer",
                                  "4096",
                                  "--ingest-vanish-at",
                                  "3",
                                  "--ingest-drop-at",
                                  "0",
                                  "--ingest-ping-flood",
                                  "0.5:2"});
    ASSERT_TRUE(options) << options.error();
    const IngestSetup& ingest = options->ingest;
    EXPECT_EQ(ingest.log, "/tmp/i.csv");
    EXPECT_EQ(ingest.refuse, (IngestRefusal{4002, "too new: update the hub"}));
    EXPECT_TRUE(ingest.busy);
    // The times stay unsorted, 1.5 before 0, as they were given.
    EXPECT_EQ(ingest.key_frame_at, (std::vector<double>{1.5, 0}));
    EXPECT_EQ(ingest.bit_rate_at,
              (std::vector<IngestBitRate>{{2, 2'000'000}, {0.5, 1}})); // in the order given
    EXPECT_EQ(ingest.stall, (IngestStall{1, 0.25}));
    EXPECT_EQ(ingest.receive_buffer, 4096);
    EXPECT_EQ(ingest.vanish_at, 3.0);
    // Set to zero, which must not be confused with the unset value checked above.
    EXPECT_EQ(ingest.drop_at, 0.0);
    EXPECT_EQ(ingest.ping_flood, (IngestPingFlood{0.5, 2}));

    // The reason may be empty, but the colon is still needed: "4001" alone is among the refused
    // ones below.
    auto no_reason = parse_options({"--ingest-refuse", "4001:"});
    ASSERT_TRUE(no_reason) << no_reason.error();
    EXPECT_EQ(no_reason->ingest.refuse, (IngestRefusal{4001, ""}));

    // Some rows sit just past a limit. A close frame holds at most 125 bytes, two of them for the
    // code, so a reason of 124 is one too long. 4294967296 is 2^32, one more than 32 bits can
    // hold. The receive buffer may be neither 1023 bytes nor 67108865, one byte above 64 MiB. Only
    // the codes 4001 and 4002 are accepted, and the switch --ingest-busy takes no value.
    const std::vector<std::vector<std::string>> refused = {
        {"--ingest-refuse", "4001"},
        {"--ingest-refuse", "4000:old"},
        {"--ingest-refuse", "4003:new"},
        {"--ingest-refuse", "1000:bye"},
        {"--ingest-refuse", "4001:" + std::string(124, 'x')},
        {"--ingest-key-frame-at", "-1"},
        {"--ingest-key-frame-at"},
        {"--ingest-bitrate-at", "1"},
        {"--ingest-bitrate-at", "1:0"},
        {"--ingest-bitrate-at", "1:4294967296"},
        {"--ingest-bitrate-at", "x:100"},
        {"--ingest-stall", "1"},
        {"--ingest-stall", "1:-2"},
        {"--ingest-stall", "soon:1"},
        {"--ingest-receive-buffer", "1023"},
        {"--ingest-receive-buffer", "67108865"},
        {"--ingest-vanish-at", "never"},
        {"--ingest-drop-at", "-1"},
        {"--ingest-ping-flood", "1"},
        {"--ingest-ping-flood", "1:x"},
        {"--ingest-busy=1"},
    };
    for (const auto& arguments : refused) {
        // Some rows hold a single argument, so the second is printed only if there is one.
        EXPECT_FALSE(parse_options(arguments))
            << arguments.front() << " " << (arguments.size() > 1 ? arguments[1] : "");
    }
    EXPECT_NE(usage().find("--ingest-vanish-at S"), std::string::npos);
}

// Seconds are turned into microseconds and added to the start time: 0.25 s after 1,000,000 gives
// 1,250,000. Where both kinds fall on the same time, the key frame request comes before the bit
// rate, as at 0.25 and 0.5 s.
TEST(HubSimOptions, IngestRequestsArePlannedInTimeOrder) {
    IngestSetup setup;
    setup.key_frame_at = {0.5, 0.25};
    setup.bit_rate_at = {{0.25, 100}, {0.1, 300}, {0.5, 200}};
    std::vector<std::string> planned;
    for (const Planned& message : plan_messages(setup, 1'000'000)) {
        // The visit picks the sent_text overload for the kind of message held, giving the same
        // words as the "sent" lines of the ingest log.
        planned.push_back(std::to_string(message.at_us) + " " +
                          std::visit([](const auto& m) { return sent_text(m); }, message.message));
    }
    EXPECT_EQ(planned, (std::vector<std::string>{"1100000 bitrate 300", "1250000 key_frame_request",
                                                 "1250000 bitrate 100", "1500000 key_frame_request",
                                                 "1500000 bitrate 200"}));
}

} // namespace
} // namespace hub_sim
