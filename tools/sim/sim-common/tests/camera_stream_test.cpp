/*
 * Checks how a camera stream paces looped media, with no encoder involved: the pictures and
 * packets are single bytes that tell which unit came out. The tests drive the stream by hand,
 * taking pictures and sound packets one at a time and comparing their numbers, epochs and time
 * stamps. Schedules are counted from the start time handed to the stream, so expected stamps can
 * be worked out exactly instead of being measured. Switching sound, skipping to a key frame and
 * reconfiguring happen between those calls, to show which numbers run on and which start again.
 */
#include "sim_common/camera_stream.hpp"

#include "camera_protocol/clock.hpp"

#include <gtest/gtest.h>

namespace sim_common {
namespace {

namespace wire = camera_protocol::wire;
using camera_protocol::now_us;

// Six pictures at 50 fps with key frames at 0 and 3, and a tone of four
// packets; the bytes only say which unit they are.
CameraMedia small_media(bool sound) {
    CameraMedia media;
    media.video.settings.codec = media_gen::VideoCodec::hevc;
    media.video.settings.width = 64;
    media.video.settings.height = 32;
    media.video.settings.fps = 50;
    media.video.record = {1, 2, 3};
    for (std::uint8_t i = 0; i < 6; ++i) {
        media.video.pictures.push_back(media_gen::EncodedUnit{{i}, i % 3 == 0});
    }
    if (sound) {
        media_gen::SoundLoop tone;
        tone.settings.sample_rate = 48000;
        tone.settings.channels = 1;
        tone.audio_specific_config = {0x11, 0x88};
        for (std::uint8_t i = 0; i < 4; ++i) {
            tone.packets.push_back(
                media_gen::EncodedUnit{{static_cast<std::uint8_t>(100 + i)}, true});
        }
        media.sound = std::move(tone);
    }
    return media;
}

TEST(CameraStream, ConfigDescribesTheLoops) {
    CameraMedia media = small_media(true);
    CameraStream stream(media, 7, now_us());
    wire::StreamConfig config = stream.config();
    EXPECT_EQ(config.epoch, 7u);
    EXPECT_EQ(config.codec, wire::VideoCodec::hevc);
    EXPECT_EQ(config.width, 64);
    EXPECT_EQ(config.height, 32);
    EXPECT_EQ(config.fps, 50);
    EXPECT_EQ(config.record, media.video.record);
    ASSERT_TRUE(config.sound);
    EXPECT_EQ(config.sound->channels, 1);
    EXPECT_EQ(config.sound->config, media.sound->audio_specific_config);

    CameraMedia silent = small_media(false);
    EXPECT_FALSE(CameraStream(silent, 1, now_us()).config().sound);
}

TEST(CameraStream, PicturesFollowTheLoopAndSkipToTheNextKeyFrame) {
    CameraMedia media = small_media(false);
    // Indexes go round the loop of six while seq counts on. After 0 and 1 the skip passes over 2
    // to key frame 3; after 4 it passes over 5 and wraps to 0; after 2 the next picture is 3
    // already, so nothing is passed over.
    CameraStream stream(media, 1, now_us());
    // Skipping when the next picture is a key frame already (seq 7) keeps it.
    struct Step {
        bool skip;
        std::uint32_t index;
        bool key;
    };
    const Step steps[] = {{false, 0, true},  {false, 1, false}, {true, 3, true},
                          {false, 4, false}, {true, 0, true},   {false, 1, false},
                          {false, 2, false}, {true, 3, true},   {false, 4, false}};
    std::uint32_t seq = 0;
    for (const Step& step : steps) {
        if (step.skip) {
            stream.skip_to_key_frame();
        }
        PacedFrame paced = stream.next_video();
        EXPECT_EQ(paced.index, step.index) << "seq " << seq;
        EXPECT_EQ(paced.frame.key_frame, step.key) << "seq " << seq;
        // seq moves on here, once per step, so the checks above name the current picture in their
        // messages.
        EXPECT_EQ(paced.frame.seq, seq++); // skipping leaves no gap in the numbers
        EXPECT_EQ(paced.frame.track, wire::Track::video);
        EXPECT_EQ(paced.frame.epoch, 1u);
        // One picture at 50 fps lasts 1,000,000 / 50 = 20,000 us.
        EXPECT_EQ(paced.frame.duration_us, 20'000u);
        ASSERT_EQ(paced.frame.data.size(), 1u);
        // The single data byte was set to the loop index, so this shows that the data belongs to
        // the index reported.
        EXPECT_EQ(paced.frame.data[0], step.index);
    }
}

TEST(CameraStream, SoundOnlyWhileOnAndNumberedOnAcrossSwitches) {
    CameraMedia media = small_media(true);
    const std::uint64_t start = now_us();
    CameraStream stream(media, 1, start);
    EXPECT_FALSE(stream.sound_on());
    // A full second after the start sound would be long overdue, yet while it is off it is not
    // due.
    EXPECT_FALSE(stream.sound_due(start + 1'000'000));

    stream.set_sound(true, start);
    ASSERT_TRUE(stream.sound_due(start));
    PacedFrame first = stream.next_sound();
    PacedFrame second = stream.next_sound();
    EXPECT_EQ(first.frame.track, wire::Track::sound);
    EXPECT_TRUE(first.frame.key_frame);
    EXPECT_EQ(first.frame.seq, 0u);
    EXPECT_EQ(second.frame.seq, 1u);
    // A packet of 1024 samples at 48 kHz lasts 21,333.3 us, cut to whole microseconds.
    EXPECT_EQ(first.frame.duration_us, 21'333u);
    // Stamped with their schedule: end to end.
    EXPECT_EQ(second.frame.capture_us - first.frame.capture_us, 21'333u);

    stream.set_sound(false, now_us());
    EXPECT_FALSE(stream.sound_on());
    stream.set_sound(true, now_us());
    // Packets 0 and 1 went out before the switch-off, so numbering goes on at 2 and does not
    // restart.
    EXPECT_EQ(stream.next_sound().frame.seq, 2u);

    CameraMedia silent = small_media(false);
    CameraStream mute(silent, 1, start);
    // Media without a sound loop has nothing to send, so asking for sound leaves it off.
    mute.set_sound(true, start);
    EXPECT_FALSE(mute.sound_on());
}

// With flash pictures (here every third), sound switched on starts with the
// next flash picture: its first packet, a burst's start, is stamped with that
// picture's due time, wherever in the loop the pictures are.
TEST(CameraStream, WithFlashesSoundStartsWithTheNextFlashPicture) {
    CameraMedia media = small_media(true);
    media.video.settings.flash_every = 3;
    // The counts cover the cases around a flash: none handed out (picture 0 is next and flashes),
    // just past a flash (1), right before one (3), and 5, where the next flash is picture 6, the
    // first of the loop's second round.
    for (std::uint32_t handed : {0u, 1u, 3u, 5u}) {
        const std::uint64_t start = now_us();
        CameraStream stream(media, 1, start);
        for (std::uint32_t k = 0; k < handed; ++k) {
            stream.next_video();
        }
        stream.set_sound(true, now_us());
        // Adding 2 before the whole-number division rounds up: 1 gives 3 / 3 * 3 = 3, 3 gives 5 /
        // 3 * 3 = 3, and 5 gives 7 / 3 * 3 = 6, due 120,000 us after the start.
        const std::uint32_t flash = (handed + 2) / 3 * 3; // the next multiple of 3
        EXPECT_EQ(stream.next_sound().frame.capture_us, start + flash * 20'000u)
            << handed << " pictures handed out";
    }
}

TEST(CameraStream, AReconfigurationStartsANewEpochFromZero) {
    CameraMedia media = small_media(true);
    CameraStream stream(media, 1, now_us());
    stream.set_sound(true, now_us());
    // Use up some picture and sound numbers first, so that the zeros expected below can come only
    // from the reconfiguration.
    stream.next_video();
    stream.next_video();
    stream.next_sound();

    media_gen::VideoLoop smaller = media.video;
    smaller.settings.width = 32;
    stream.reconfigure(smaller, now_us());
    EXPECT_EQ(stream.epoch(), 2u);
    EXPECT_EQ(stream.config().width, 32);
    PacedFrame video = stream.next_video();
    EXPECT_EQ(video.frame.epoch, 2u);
    EXPECT_EQ(video.frame.seq, 0u);
    EXPECT_TRUE(video.frame.key_frame);
    // Sound is not switched on again after the reconfiguration, yet its next packet is expected,
    // numbered from 0 like the pictures.
    EXPECT_EQ(stream.next_sound().frame.seq, 0u);
}

} // namespace
} // namespace sim_common
