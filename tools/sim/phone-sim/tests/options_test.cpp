/*
 * Feeds argument lists to the option parser and checks the fields it fills in or its refusal. The
 * cases cover the defaults, one long command line with many options at once, the switches that
 * keep the phone quiet, and malformed input. No phone is started, so this is about reading the
 * options, not about their effect.
 */
#include "options.hpp"

#include <gtest/gtest.h>

namespace phone_sim {
namespace {

TEST(PhoneSimOptions, DefaultsPlayAnHonestPhoneWithSound) {
    auto options = parse_options({});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 14320);
    EXPECT_EQ(options->camera.id, "phone-1");
    EXPECT_EQ(options->camera.name, "Phone 1");
    EXPECT_TRUE(options->camera.sound);
    EXPECT_TRUE(options->send_request);
    EXPECT_TRUE(options->stream_when_admitted);
    EXPECT_EQ(options->identity, IdentityHeaders::own);
    EXPECT_EQ(options->hello_version, 5);
    EXPECT_FALSE(options->frame_before_config);
    // The options with a value are optionals, and these checks ask that they are empty, which is
    // different from holding zero.
    EXPECT_FALSE(options->repeat_seq_after);
    EXPECT_FALSE(options->silent_after_seconds);
    EXPECT_FALSE(options->close_after_seconds);
    EXPECT_FALSE(options->controls_without_sound_bit);
}

TEST(PhoneSimOptions, EveryFaultIsRead) {
    // Mixes "--option=value" with the value as a separate argument, so both forms are read. The
    // quotes in the camera's name keep its comma from splitting the list.
    auto options = parse_options({"--port=0",
                                  "--camera",
                                  "id=cam7,name=\"Side, left\",codec=hevc,size=320x180,fps=25",
                                  "--identity",
                                  "other:cam9:Spare phone",
                                  "--hello-version",
                                  "6",
                                  "--frame-before-config",
                                  "--repeat-seq-after",
                                  "4",
                                  "--silent-after-seconds",
                                  "1.5",
                                  "--close-after-seconds=2",
                                  "--close-reason",
                                  "battery low",
                                  "--controls-without-sound-bit",
                                  "--capture-log",
                                  "/tmp/x.csv",
                                  "--loop-seconds",
                                  "0.5"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->port, 0);
    EXPECT_EQ(options->camera.name, "Side, left");
    EXPECT_EQ(options->camera.codec, media_gen::VideoCodec::hevc);
    // No key frame interval was given; the expected 25 equals the fps. Sound was not given either,
    // and is off here although the default camera has it.
    EXPECT_EQ(options->camera.keyint, 25u);
    EXPECT_FALSE(options->camera.sound);
    EXPECT_EQ(options->identity, IdentityHeaders::other);
    EXPECT_EQ(options->other_id, "cam9");
    EXPECT_EQ(options->other_name, "Spare phone");
    EXPECT_EQ(options->hello_version, 6);
    EXPECT_TRUE(options->frame_before_config);
    EXPECT_EQ(options->repeat_seq_after, 4u);
    // 1.5, 2 and 0.5 have exact binary forms, so comparing with == is sound.
    EXPECT_EQ(options->silent_after_seconds, 1.5);
    EXPECT_EQ(options->close_after_seconds, 2.0);
    EXPECT_EQ(options->close_reason, "battery low");
    EXPECT_TRUE(options->controls_without_sound_bit);
    EXPECT_EQ(options->capture_log, "/tmp/x.csv");
    EXPECT_EQ(options->loop_seconds, 0.5);

    auto unnamed = parse_options({"--identity", "other:cam9"});
    ASSERT_TRUE(unnamed) << unnamed.error();
    // Without a third part the id serves as the name too.
    EXPECT_EQ(unnamed->other_name, "cam9");
    auto bare = parse_options({"--no-identity"});
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->identity, IdentityHeaders::none);
}

// Checks both fields each time, since one switch must not turn off the other.
TEST(PhoneSimOptions, APhoneCanStayQuietBeforeOrAfterItsAdmission) {
    auto mute = parse_options({"--no-request"});
    ASSERT_TRUE(mute) << mute.error();
    EXPECT_FALSE(mute->send_request);
    EXPECT_TRUE(mute->stream_when_admitted);
    auto idle = parse_options({"--no-stream"});
    ASSERT_TRUE(idle) << idle.error();
    EXPECT_TRUE(idle->send_request);
    EXPECT_FALSE(idle->stream_when_admitted);
}

TEST(PhoneSimOptions, BadCommandLinesAreRefused) {
    // Besides malformed text this holds values that parse but make no sense: 70000 does not fit 16
    // bits, and a repeat after 0 frames has no earlier seq to repeat. Switches refuse a value,
    // while --close-after-seconds demands one.
    const std::vector<std::vector<std::string>> refused = {
        {"--camera", "id=a", "--camera", "id=b"},
        {"--camera", "id=a,live=1"},
        {"--identity", "cam9"},
        {"--identity", "other:"},
        {"--no-identity=1"},
        {"--no-request=1"},
        {"--no-stream", "yes"},
        {"--hello-version", "70000"},
        {"--repeat-seq-after", "0"},
        {"--silent-after-seconds", "soon"},
        {"--close-after-seconds"},
        {"--frobnicate"},
        {"stray"},
    };
    for (const auto& arguments : refused) {
        // Prints the first and last argument to identify the case, so no list in the table may be
        // empty.
        EXPECT_FALSE(parse_options(arguments)) << arguments.front() << " " << arguments.back();
    }
}

} // namespace
} // namespace phone_sim
