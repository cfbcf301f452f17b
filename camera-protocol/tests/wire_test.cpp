/*
 * Encodes and decodes the messages exchanged between cameras, the hub and its viewers, and
 * compares the results with samples, literal bytes and expected errors. Small byte builders put
 * messages together by hand, and the sample lists feed both the round trips and the tests that cut
 * a message at each length. decode_error reduces three decoders to one signature so that a single
 * table can cover them. A decoded Frame points into the bytes it came from, so tests that look at
 * its data keep that buffer alive.
 */
#include "camera_protocol/utf8.hpp"
#include "camera_protocol/wire.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace camera_protocol::wire;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The left side is taken by value and extended, so a chain of additions reads in wire order
// without changing the named constants it starts from.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes zeros(std::size_t n) {
    return Bytes(n, 0);
}

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The length prefix is a single byte, so this suits texts of at most 255 bytes: "ab" becomes 2,
// 'a', 'b'.
Bytes str8(std::string_view text) {
    return Bytes{static_cast<std::uint8_t>(text.size())} + text_bytes(text);
}

// encode appends to the buffer it is given, so starting from an empty one yields exactly one
// message. The type of the argument picks the family.
template <class M> Bytes encoded(const M& message) {
    Bytes out;
    M::encode(message, out);
    return out;
}

// The three decoders with errors, behind one signature.
enum class Family { camera, hub, viewer };

// Nothing is returned when decoding succeeds, which lets callers compare with an empty optional.
// The decoded message itself is dropped; tests that need it call the decoder directly.
std::optional<WireError> decode_error(Family family, const Bytes& bytes) {
    switch (family) {
    case Family::camera: {
        auto m = CameraMessage::decode(bytes);
        return m ? std::nullopt : std::optional(m.error());
    }
    case Family::hub: {
        auto m = HubMessage::decode(bytes);
        return m ? std::nullopt : std::optional(m.error());
    }
    case Family::viewer: {
        auto m = HubToViewer::decode(bytes);
        return m ? std::nullopt : std::optional(m.error());
    }
    }
    return std::nullopt;
}

const Bytes RECORD{0x01, 0x02, 0x03, 0x04, 0x05};
// Sample frames refer to these bytes without copying them, so they have to outlive every sample
// list.
const Bytes PAYLOAD{0x00, 0x00, 0x00, 0x02, 0x26, 0x01};

Controls sample_controls() {
    Controls c;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        c.values[i] = 0.5f + static_cast<float>(i);
    }
    c.numbers = {1, 2, 300, 40000, 65535};
    c.control_byte = 0x80;
    c.lens = 3;
    c.focus_mode = 2;
    c.flags = 0x55;
    return c;
}

// Other tests pick samples by position: 2 is the stream configuration without sound, 3 the one
// with sound and an empty record, 4 the video frame. Add new samples at the end to keep those
// positions.
std::vector<CameraMessage> camera_samples() {
    return {
        {Hello{.version = 5, .id = "cam-1", .kind = "OBS", .name = "Platform A — Main"}},
        {Hello{.version = 5, .id = "", .kind = "", .name = ""}},
        {StreamConfig{.epoch = 7,
                      .codec = VideoCodec::hevc,
                      .width = 1920,
                      .height = 1080,
                      .fps = 30,
                      .record = RECORD,
                      .sound = std::nullopt}},
        {StreamConfig{.epoch = 0xFFFFFFFF,
                      .codec = VideoCodec::h264,
                      .width = 1280,
                      .height = 720,
                      .fps = 60,
                      .record = {},
                      .sound =
                          AacSound{.sample_rate = 48000, .channels = 2, .config = {0x11, 0x90}}}},
        {Frame{.epoch = 7,
               .track = Track::video,
               .key_frame = true,
               .seq = 42,
               .capture_us = 0x0102030405060708,
               .submitted_us = 99,
               .duration_us = 33333,
               .data = PAYLOAD}},
        {Frame{.epoch = 7,
               .track = Track::sound,
               .key_frame = false,
               .seq = 0,
               .capture_us = 1,
               .submitted_us = 2,
               .duration_us = 21333,
               .data = {}}},
        {Stats{.device1 = 0,
               .device2 = 255,
               .device_flag = true,
               .fps_x100 = 2997,
               .sent_bits = 8000000,
               .target_bits = 6000000,
               .queued_us = 12000,
               .rtt_us = 3500,
               .dropped = 4}},
        {Ping{.seq = 3, .camera_us = 123456789, .pong_seq = 2, .pong_received_us = 123450000}},
        {sample_controls()},
        {Name{"Roaming"}},
        {ObsSource{.width = 1920, .height = 1080, .showing = true}},
    };
}

std::vector<HubMessage> hub_samples() {
    std::vector<HubMessage> samples{
        {Pong{.seq = 3, .echo_us = 123456789, .hub_us = 0xFFFFFFFFFFFFFFFF}},
        {KeyFrameRequest{}},
        {BitRate{6000000}},
        {HubStats{.frames = 30,
                  .missing = 2,
                  .median_delay_us = 80000,
                  .p95_delay_us = 120000,
                  .max_gap_us = 50000,
                  .signal = Signal::fair}},
        {HubName{"Orvanta"}},
        {SoundWanted{true}},
        {SoundWanted{false}},
    };
    // Every command with payload values it can carry.
    for (std::uint8_t code = 0; code <= Command::MAX_CODE; ++code) {
        // The meaning of choice depends on the command: code 0 takes a lens up to 3, code 1 a
        // focus mode up to 2, and where others use it, it is a flag. A larger value would be
        // refused when decoded. The number 515 is 0x0203, so exchanged bytes would show.
        std::uint8_t choice = code == 0 ? 3 : code == 1 ? 2 : 1;
        samples.push_back({Control{
            {.code = code, .choice = choice, .first = 1.25f, .second = -2.5f, .number = 515}}});
    }
    return samples;
}

// Speeds 100 and 1 are the two ends of the accepted range; the error table tries 0 and 101 just
// outside it.
std::vector<HubToViewer> viewer_samples() {
    return {{Clip{.task = 9, .from_us = 1000000, .to_us = 4000000, .speed = 100}},
            {Clip{.task = 10, .from_us = 0, .to_us = 1, .speed = 1}},
            {Play{9}},
            {End{9}}};
}

// ---- Errors -------------------------------------------------------------

struct ErrorCase {
    const char* what;
    Family family;
    Bytes bytes;
    WireError error;
};

TEST(WireError, IsItsText) {
    std::ostringstream shown;
    shown << TRUNCATED;
    EXPECT_EQ(shown.str(), "message is truncated");
    EXPECT_EQ(TRUNCATED.text(), "message is truncated");
    // Equality goes by the text, so an error built afresh from the same words equals the constant.
    EXPECT_EQ(TRUNCATED, WireError("message is truncated"));
    EXPECT_NE(TRUNCATED, EMPTY_MESSAGE);
}

TEST(WireDecode, ErrorTable) {
    // These are 12 bytes: tag, four of epoch, codec and six more. Four zeros after them give an
    // empty record, which puts the sound codec at offset 16.
    const Bytes stream_head = Bytes{2} + zeros(4) + Bytes{1} + zeros(6); // up to the record length
    const Bytes controls = encoded(CameraMessage{sample_controls()});
    // At 21 bytes this stops just before the signal, so adding one byte is enough to test that
    // field.
    const Bytes hub_stats = Bytes{0x84} + zeros(20);
    // Sizes in the case names include the tag: the frame of 30 bytes is the tag and 29 zeros, one
    // short of a complete head. Where a message ends right after a bad enumerated byte, the
    // specific error is expected although later fields are absent as well.
    const ErrorCase cases[] = {
        {"camera: empty", Family::camera, {}, EMPTY_MESSAGE},
        {"hello: no version", Family::camera, {1, 5}, TRUNCATED},
        {"hello: no id", Family::camera, {1, 5, 0}, TRUNCATED},
        {"hello: id runs past the end", Family::camera, Bytes{1, 5, 0, 2} + text_bytes("a"),
         TRUNCATED},
        {"hello: id not UTF-8", Family::camera, {1, 5, 0, 1, 0xFF}, NOT_UTF8},
        {"hello: kind not UTF-8", Family::camera,
         Bytes{1, 5, 0} + str8("id") + Bytes{2, 0xC0, 0x80}, NOT_UTF8},
        {"stream config: no codec", Family::camera, Bytes{2} + zeros(4), TRUNCATED},
        {"stream config: codec 0", Family::camera, Bytes{2} + zeros(4) + Bytes{0},
         UNKNOWN_VIDEO_CODEC},
        {"stream config: codec 3", Family::camera, Bytes{2} + zeros(4) + Bytes{3},
         UNKNOWN_VIDEO_CODEC},
        {"stream config: no record length", Family::camera,
         Bytes{2} + zeros(4) + Bytes{1} + zeros(9), TRUNCATED},
        {"stream config: record length only", Family::camera, stream_head + zeros(4), TRUNCATED},
        {"stream config: sound codec 2", Family::camera, stream_head + zeros(4) + Bytes{2},
         UNKNOWN_AUDIO_CODEC},
        {"stream config: aac without rate", Family::camera,
         stream_head + zeros(4) + Bytes{1} + zeros(4), TRUNCATED},
        {"stream config: aac without M", Family::camera,
         stream_head + zeros(4) + Bytes{1} + zeros(6), TRUNCATED},
        {"stream config: aac config short", Family::camera,
         stream_head + zeros(4) + Bytes{1} + zeros(5) + Bytes{2, 0, 0x11}, TRUNCATED},
        {"frame: no track", Family::camera, Bytes{3} + zeros(4), TRUNCATED},
        {"frame: track 2", Family::camera, Bytes{3} + zeros(4) + Bytes{2}, UNKNOWN_TRACK},
        {"frame: 30 bytes", Family::camera, Bytes{3} + zeros(29), TRUNCATED},
        {"stats: 25 bytes", Family::camera, Bytes{4} + zeros(24), TRUNCATED},
        {"ping: 24 bytes", Family::camera, Bytes{5} + zeros(23), TRUNCATED},
        {"controls: no lens", Family::camera, Bytes(controls.begin(), controls.begin() + 46),
         TRUNCATED},
        {"controls: lens 4", Family::camera,
         Bytes(controls.begin(), controls.begin() + 46) + Bytes{4}, UNKNOWN_LENS},
        {"controls: focus mode 3", Family::camera,
         Bytes(controls.begin(), controls.begin() + 47) + Bytes{3}, UNKNOWN_FOCUS_MODE},
        {"controls: 86 bytes", Family::camera, Bytes(controls.begin(), controls.end() - 1),
         TRUNCATED},
        {"name: no text", Family::camera, {7}, TRUNCATED},
        {"name: text short", Family::camera, {7, 2, 'a'}, TRUNCATED},
        {"name: surrogate", Family::camera, {7, 3, 0xED, 0xA0, 0x80}, NOT_UTF8},
        {"obs source: 5 bytes", Family::camera, Bytes{8} + zeros(4), TRUNCATED},
        {"obs source: showing 2", Family::camera, Bytes{8} + zeros(4) + Bytes{2}, NOT_A_FLAG},
        {"hub: empty", Family::hub, {}, EMPTY_MESSAGE},
        {"pong: 20 bytes", Family::hub, Bytes{0x81} + zeros(19), TRUNCATED},
        {"bit rate: 4 bytes", Family::hub, Bytes{0x83} + zeros(3), TRUNCATED},
        {"hub stats: 21 bytes", Family::hub, hub_stats, TRUNCATED},
        {"hub stats: signal 0", Family::hub, hub_stats + Bytes{0}, UNKNOWN_SIGNAL},
        {"hub stats: signal 4", Family::hub, hub_stats + Bytes{4}, UNKNOWN_SIGNAL},
        {"control: no command", Family::hub, {0x85}, TRUNCATED},
        {"control: lens missing", Family::hub, {0x85, 0}, TRUNCATED},
        {"control: lens 4", Family::hub, {0x85, 0, 4}, UNKNOWN_LENS},
        {"control: focus mode 3", Family::hub, {0x85, 1, 3}, UNKNOWN_FOCUS_MODE},
        {"control: flag 2", Family::hub, {0x85, 13, 2}, NOT_A_FLAG},
        {"control: two floats short", Family::hub, Bytes{0x85, 2} + zeros(7), TRUNCATED},
        {"control: number short", Family::hub, {0x85, 8, 1}, TRUNCATED},
        {"control: float then flag 2", Family::hub, Bytes{0x85, 9} + zeros(4) + Bytes{2},
         NOT_A_FLAG},
        {"control: float then no flag", Family::hub, Bytes{0x85, 9} + zeros(4), TRUNCATED},
        {"hub name: no text", Family::hub, {0x86}, TRUNCATED},
        {"hub name: not UTF-8", Family::hub, {0x86, 1, 0x80}, NOT_UTF8},
        {"sound wanted: no flag", Family::hub, {0x87}, TRUNCATED},
        {"sound wanted: 2", Family::hub, {0x87, 2}, NOT_A_FLAG},
        {"viewer: empty", Family::viewer, {}, EMPTY_MESSAGE},
        {"clip: 20 bytes", Family::viewer, Bytes{0xC8} + zeros(19), TRUNCATED},
        {"clip: speed 0", Family::viewer, Bytes{0xC8} + zeros(20) + Bytes{0}, BAD_REPLAY_SPEED},
        {"clip: speed 101", Family::viewer, Bytes{0xC8} + zeros(20) + Bytes{101}, BAD_REPLAY_SPEED},
        {"play: 4 bytes", Family::viewer, Bytes{0xC9} + zeros(3), TRUNCATED},
        {"end: 1 byte", Family::viewer, {0xCA}, TRUNCATED},
        {"viewer: camera error unchanged", Family::viewer, Bytes{3} + zeros(4) + Bytes{2},
         UNKNOWN_TRACK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_error(c.family, c.bytes), c.error) << c.what;
    }
}

// A message with one bad enumerated byte, cut at every length: before the
// byte is reached it is truncated, from then on the byte's error decides.
TEST(WireDecode, CheckOrderAtEveryCut) {
    // Each case takes a valid message and spoils the single byte at this offset. The offset counts
    // from the tag, so a change to the layout of a message means changing it here too.
    struct Cut {
        const char* what;
        Family family;
        Bytes bytes;
        std::size_t at; // offset of the bad byte
        std::uint8_t bad;
        WireError error;
    };
    const auto config = encoded(CameraMessage{camera_samples()[3]}); // an empty record, with sound
    const auto frame = encoded(CameraMessage{camera_samples()[4]});
    const auto controls = encoded(CameraMessage{sample_controls()});
    const auto obs = encoded(CameraMessage{ObsSource{1, 2, true}});
    const auto stats = encoded(HubMessage{HubStats{}});
    // The flag of command 9 follows the tag, the code and a four-byte float, which puts it at
    // offset 6.
    const auto float_flag = encoded(
        HubMessage{Control{{.code = 9, .choice = 1, .first = 2, .second = 0, .number = 0}}});
    const Cut cuts[] = {
        {"video codec", Family::camera, config, 5, 9, UNKNOWN_VIDEO_CODEC},
        {"sound codec", Family::camera, config, 16, 2, UNKNOWN_AUDIO_CODEC},
        {"track", Family::camera, frame, 5, 2, UNKNOWN_TRACK},
        {"lens", Family::camera, controls, 46, 4, UNKNOWN_LENS},
        {"focus mode", Family::camera, controls, 47, 3, UNKNOWN_FOCUS_MODE},
        {"showing", Family::camera, obs, 5, 2, NOT_A_FLAG},
        {"signal", Family::hub, stats, 21, 0, UNKNOWN_SIGNAL},
        {"control flag", Family::hub, float_flag, 6, 2, NOT_A_FLAG},
        {"track via viewer", Family::viewer, frame, 5, 3, UNKNOWN_TRACK},
    };
    for (const auto& c : cuts) {
        Bytes bad = c.bytes;
        bad[c.at] = c.bad;
        // Length zero is left out because an empty message has an error of its own.
        for (std::size_t len = 1; len <= bad.size(); ++len) {
            Bytes prefix(bad.begin(), bad.begin() + len);
            // A prefix of length at stops just before the bad byte. With the track at offset 5,
            // five bytes are truncated, while six already give the unknown track although most of
            // the head is still missing. Decoders must therefore check such a byte as they reach
            // it, not after measuring the whole message.
            EXPECT_EQ(decode_error(c.family, prefix), len <= c.at ? TRUNCATED : c.error)
                << c.what << " cut at " << len;
        }
    }
}

// Every valid message cut short of its fields is truncated; whole, it decodes.
TEST(WireDecode, EveryPrefixIsTruncated) {
    // The caller gives the shortest length that decodes; from there up to the full size no error
    // is expected. This allows for messages whose last part is optional or of open length.
    auto check = [](Family family, const Bytes& bytes, std::size_t shortest_valid) {
        for (std::size_t len = 0; len <= bytes.size(); ++len) {
            Bytes prefix(bytes.begin(), bytes.begin() + len);
            std::optional<WireError> want;
            if (len == 0) {
                want = EMPTY_MESSAGE;
            } else if (len < shortest_valid) {
                want = TRUNCATED;
            }
            EXPECT_EQ(decode_error(family, prefix), want)
                << testing::PrintToString(bytes) << " cut at " << len;
        }
    };
    for (const auto& m : camera_samples()) {
        auto bytes = encoded(m);
        // A Frame's data is whatever follows its head.
        std::size_t shortest = m.get_if<Frame>() ? FRAME_HEAD_LEN : bytes.size();
        check(Family::camera, bytes, shortest);
        // The viewer decoder also takes camera messages and must report the same errors for them
        // at the same lengths.
        check(Family::viewer, bytes, shortest);
    }
    for (const auto& m : hub_samples()) {
        auto bytes = encoded(m);
        check(Family::hub, bytes, bytes.size());
    }
    for (const auto& m : viewer_samples()) {
        auto bytes = encoded(m);
        // A Clip has 22 bytes with its speed, but 21 are enough: tag, four bytes of task and two
        // times of eight bytes. The speed then takes its default.
        check(Family::viewer, bytes, m.get_if<Clip>() ? 21 : bytes.size());
    }
}

// ---- Round trips and exact bytes ----------------------------------------

TEST(WireRoundTrip, CameraMessages) {
    for (const auto& m : camera_samples()) {
        auto bytes = encoded(m);
        auto back = CameraMessage::decode(bytes);
        ASSERT_TRUE(back) << back.error() << " for " << testing::PrintToString(bytes);
        EXPECT_EQ(*back, m) << testing::PrintToString(bytes);
        // Trailing bytes are ignored.
        auto longer = bytes + Bytes{0xEE, 0xEE};
        // The lengthened message is held in a variable because a decoded Frame would point into
        // it.
        auto again = CameraMessage::decode(longer);
        ASSERT_TRUE(again);
        if (!m.get_if<Frame>()) { // a Frame's data is everything after the head
            EXPECT_EQ(*again, m);
        }
        // The viewer stream carries camera messages unchanged.
        auto viewed = HubToViewer::decode(bytes);
        ASSERT_TRUE(viewed);
        // The two families are different types, so the viewer's result is encoded again and
        // compared as bytes.
        EXPECT_EQ(encoded(*viewed), bytes);
    }
}

TEST(WireRoundTrip, HubMessages) {
    for (const auto& m : hub_samples()) {
        // Hub messages go through to_vec here, so the round trip covers that way of encoding as
        // well.
        auto bytes = HubMessage::to_vec(m);
        auto back = HubMessage::decode(bytes);
        ASSERT_TRUE(back) << back.error() << " for " << testing::PrintToString(bytes);
        // Every command sample sets all its fields, yet command 6, for example, sends none of
        // them. For this to hold, fields a command does not carry must not count in the
        // comparison.
        EXPECT_EQ(*back, m) << testing::PrintToString(bytes);
        auto longer = HubMessage::decode(bytes + Bytes{0xEE});
        ASSERT_TRUE(longer);
        EXPECT_EQ(*longer, m);
    }
}

TEST(WireRoundTrip, ViewerMessages) {
    for (const auto& m : viewer_samples()) {
        // A temporary buffer is enough because no viewer sample is a Frame, whose data would be
        // left pointing into it.
        auto back = HubToViewer::decode(encoded(m));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, m);
    }
    for (ViewerToHub m : {ViewerToHub{Sound{true}}, ViewerToHub{Sound{false}},
                          ViewerToHub{Ready{7}}, ViewerToHub{Done{0xFFFFFFFF}}}) {
        auto back = ViewerToHub::decode(ViewerToHub::to_vec(m));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, m);
    }
}

// A round trip cannot notice an error that encoder and decoder share, such as a wrong byte order.
// Literal bytes can.
TEST(WireEncode, ExactBytes) {
    struct Case {
        const char* what;
        Bytes got;
        Bytes want;
    };
    // The four bytes of the epoch differ, so their order is visible: 0x01020304 must come out as
    // 4, 3, 2, 1.
    Frame frame{.epoch = 0x01020304,
                .track = Track::sound,
                .key_frame = true,
                .seq = 5,
                .capture_us = 6,
                .submitted_us = 7,
                .duration_us = 8,
                .data = PAYLOAD};
    // Widths and rates show the little-endian layout: 1920 is 0x0780 and is sent as 0x80, 0x07;
    // 48000 is 0xBB80 and is sent as 0x80, 0xBB, 0, 0. The record has a four-byte length before it
    // and the sound configuration a two-byte one. Command 6 ends after its code whatever the other
    // fields hold.
    const Case cases[] = {
        {"ready", ViewerToHub::to_vec({Ready{7}}), {0xC2, 7, 0, 0, 0}},
        {"sound", ViewerToHub::to_vec({Sound{true}}), {0xC1, 1}},
        {"key frame request", HubMessage::to_vec({KeyFrameRequest{}}), {0x82}},
        {"bit rate", HubMessage::to_vec({BitRate{0x00989680}}), {0x83, 0x80, 0x96, 0x98, 0x00}},
        {"control 2",
         HubMessage::to_vec(
             {Control{{.code = 2, .choice = 0, .first = 1.0f, .second = -2.0f, .number = 0}}}),
         {0x85, 2, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}},
        {"control 6 ignores unused fields",
         HubMessage::to_vec(
             {Control{{.code = 6, .choice = 1, .first = 3, .second = 4, .number = 5}}}),
         {0x85, 6}},
        {"hello",
         encoded(CameraMessage{Hello{.version = 5, .id = "ab", .kind = "OBS", .name = ""}}),
         Bytes{1, 5, 0} + str8("ab") + str8("OBS") + Bytes{0}},
        {"stream config", encoded(CameraMessage{camera_samples()[2]}),
         Bytes{2, 7, 0, 0, 0, 1, 0x80, 0x07, 0x38, 0x04, 30, 0, 5, 0, 0, 0} + RECORD + Bytes{0}},
        {"stream config with sound", encoded(CameraMessage{camera_samples()[3]}),
         Bytes{2, 0xFF, 0xFF, 0xFF, 0xFF, 2,    0x00, 0x05, 0xD0, 0x02, 60, 0,    0,
               0, 0,    0,    1,    0x80, 0xBB, 0,    0,    2,    2,    0,  0x11, 0x90}},
        {"frame", encoded(CameraMessage{frame}),
         Bytes{3, 4, 3, 2, 1, 1, 1, 5, 0, 0, 0, 6, 0, 0, 0, 0,
               0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0} +
             PAYLOAD},
        {"obs source",
         encoded(CameraMessage{ObsSource{1920, 1080, true}}),
         {8, 0x80, 0x07, 0x38, 0x04, 1}},
        {"clip", encoded(HubToViewer{Clip{.task = 1, .from_us = 2, .to_us = 3, .speed = 50}}),
         Bytes{0xC8, 1, 0, 0, 0, 2} + zeros(7) + Bytes{3} + zeros(7) + Bytes{50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

TEST(WireEncode, FrameHeadIsTheEncodedHead) {
    Frame frame{.epoch = 1,
                .track = Track::video,
                .key_frame = true,
                .seq = 2,
                .capture_us = 3,
                .submitted_us = 4,
                .duration_us = 5,
                .data = PAYLOAD};
    auto head = frame_head(frame);
    // Sending the head and then the data as two pieces must give the same bytes as encoding the
    // frame whole.
    EXPECT_EQ(Bytes(head.begin(), head.end()) + PAYLOAD, encoded(CameraMessage{frame}));
}

TEST(WireEncode, AppendsToTheBuffer) {
    Bytes out{0xAA};
    CameraMessage::encode({Name{"x"}}, out);
    HubMessage::encode({SoundWanted{true}}, out);
    // The byte already in the buffer stays in front and the two messages follow one another, so
    // several can be collected in one buffer.
    EXPECT_EQ(out, (Bytes{0xAA, 7, 1, 'x', 0x87, 1}));
    // The request is one byte long, so the capacity shows that to_vec reserves room without regard
    // to how short this message is.
    EXPECT_GE(HubMessage::to_vec({KeyFrameRequest{}}).capacity(), 26u);
    EXPECT_GE(ViewerToHub::to_vec({Sound{}}).capacity(), 5u);
}

TEST(WireEncodeDeathTest, AudioSpecificConfigOfAFewBytes) {
    StreamConfig config;
    // The configuration's length is sent in two bytes, which reach 65535; 65536 would wrap to 0.
    // The encoder ends the process instead of writing a wrong length.
    config.sound = AacSound{.sample_rate = 48000, .channels = 2, .config = Bytes(65536, 0)};
    Bytes out;
    // The statement runs in a child process, so the test program survives it, and the text must
    // match what the child printed.
    EXPECT_DEATH(CameraMessage::encode({config}, out), "an AudioSpecificConfig is a few bytes");
}

// ---- Edge cases ---------------------------------------------------------

TEST(WireEdge, HelloVersions) {
    // The version is two bytes, low byte first, followed by just an id and a kind. Whether that is
    // complete depends on the version.
    auto two_texts = [](std::uint8_t version) {
        return Bytes{1, version, 0} + str8("cam") + str8("phone");
    };
    // Version 5 has a third text, the name, so leaving it out is an error. Version 4 below accepts
    // the same two texts and leaves the name empty.
    EXPECT_EQ(decode_error(Family::camera, two_texts(5)), TRUNCATED);

    auto v4 = CameraMessage::decode(two_texts(4));
    ASSERT_TRUE(v4);
    EXPECT_EQ(*v4, (CameraMessage{Hello{.version = 4, .id = "cam", .kind = "phone", .name = ""}}));

    // A version above 5 is read leniently: the second text is not UTF-8, yet the message decodes
    // with its id. The kind stays empty, and so does the name, even though its own bytes are well
    // formed.
    auto v6 = CameraMessage::decode(Bytes{1, 6, 0} + str8("cam") + Bytes{1, 0xFF} + str8("name"));
    ASSERT_TRUE(v6);
    EXPECT_EQ(*v6, (CameraMessage{Hello{.version = 6, .id = "cam", .kind = "", .name = ""}}));

    // Bytes 0 and 1 make version 256, which shows that the high byte counts. No texts follow at
    // all, and that is accepted too.
    auto bare = CameraMessage::decode(Bytes{1, 0, 1});
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (CameraMessage{Hello{.version = 256, .id = "", .kind = "", .name = ""}}));
}

TEST(WireEdge, StreamConfigLengths) {
    // The smallest configuration is 12 bytes up to the record length, four for a length of zero
    // and one for no sound, 17 in all. Even the final zero is required, as the cut below shows.
    const Bytes minimal = Bytes{2, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0} + zeros(4) + Bytes{0};
    ASSERT_EQ(minimal.size(), 17u);
    auto decoded = CameraMessage::decode(minimal);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->get_if<StreamConfig>()->codec, VideoCodec::h264);
    EXPECT_FALSE(decoded->get_if<StreamConfig>()->sound);
    EXPECT_EQ(decode_error(Family::camera, Bytes(minimal.begin(), minimal.end() - 1)), TRUNCATED);

    // A record length of 10, but only 3 record bytes, followed by what would be a valid sound part.
    const Bytes past =
        Bytes{2, 0, 0, 0, 0, 1} + zeros(6) + Bytes{10, 0, 0, 0} + Bytes{1, 2, 3} + Bytes{0};
    // Only four bytes follow the length, so a record of 10 cannot be filled, and the decoder must
    // not settle for the three that are there.
    EXPECT_EQ(decode_error(Family::camera, past), TRUNCATED);
}

TEST(WireEdge, FrameOfHeadOnlyAndKeyBit) {
    // The byte after the track holds flags, and only its lowest bit marks a key frame: 3 has that
    // bit set and 2 does not. The 31 bytes are a complete head, so the data is empty and not an
    // error.
    Bytes bytes = Bytes{3} + zeros(4) + Bytes{0, 3} + zeros(24);
    ASSERT_EQ(bytes.size(), 31u);
    auto m = CameraMessage::decode(bytes);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->get_if<Frame>()->data.empty());
    EXPECT_TRUE(m->get_if<Frame>()->key_frame);
    bytes[6] = 2;
    EXPECT_FALSE(CameraMessage::decode(bytes)->get_if<Frame>()->key_frame);
}

TEST(WireEdge, FrameDataViewsTheMessage) {
    const Bytes bytes = encoded(CameraMessage{camera_samples()[4]});
    auto camera = CameraMessage::decode(bytes);
    auto viewer = HubToViewer::decode(bytes);
    ASSERT_TRUE(camera && viewer);
    // Equal addresses prove that the payload was not copied, for either decoder. The message
    // buffer must therefore outlive the frame and must not be reallocated while it is in use.
    EXPECT_EQ(camera->get_if<Frame>()->data.data(), bytes.data() + FRAME_HEAD_LEN);
    EXPECT_EQ(viewer->get_if<Frame>()->data.data(), bytes.data() + FRAME_HEAD_LEN);
    EXPECT_EQ(viewer->get_if<Frame>()->data.size(), PAYLOAD.size());
}

TEST(WireEdge, TextsAreCutOnACharacterBoundary) {
    struct Case {
        std::string text;
        std::size_t written;
    };
    // A text's length has to fit one byte, so the encoder cuts at 255 and then steps back to the
    // start of a character. With 254 letters and a two-byte character, the cut would split that
    // character, so 254 bytes remain. In the last case each byte after the first is a
    // continuation, so stepping back ends at zero.
    const Case cases[] = {
        {std::string(300, 'a'), 255},
        {std::string(254, 'a') + "é", 254},                // 255th byte begins a 2-byte character
        {std::string(253, 'a') + "é", 255},                // ends exactly at 255
        {std::string(253, 'a') + "\xF0\x9F\x8E\xA5", 253}, // a 4-byte character across 255
        {"\xC3" + std::string(300, '\x80'), 0},            // no boundary but 0
    };
    for (const auto& c : cases) {
        auto bytes = encoded(CameraMessage{Name{c.text}});
        // The two extra bytes are the tag and the length.
        ASSERT_EQ(bytes.size(), 2 + c.written);
        EXPECT_EQ(bytes[1], c.written);
        EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), c.text.substr(0, c.written));
    }
    auto hub = HubMessage::to_vec({HubName{std::string(256, 'h')}});
    EXPECT_EQ(hub.size(), 2u + 255);
}

TEST(WireEdge, CameraName) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Trimming includes Unicode spaces such as U+3000 and U+00A0, and a name with nothing left
    // gives no value. The limit is 63 bytes, cut on a character boundary. 62 letters followed by
    // spaces and more text are cut inside the spaces, so the end must be trimmed again after the
    // cut, leaving 62.
    const Case cases[] = {
        {"  Platform A  ", "Platform A"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"\t\u3000Main\u00A0\n", "Main"},
        {std::string(70, 'x'), std::string(63, 'x')},
        {std::string(62, 'x') + "  yyyy", std::string(62, 'x')},
        {std::string(62, 'x') + "é", std::string(62, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(camera_name(c.in), c.out) << '"' << c.in << '"';
    }
}

TEST(WireEdge, UnknownTags) {
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and never end the
    // loop.
    for (int tag = 0; tag < 256; ++tag) {
        const Bytes bytes{static_cast<std::uint8_t>(tag)};
        // Known tags are skipped, as a lone tag byte may be a truncated message. An unknown tag
        // decodes successfully, so a peer may send newer messages, but encoding it again writes
        // nothing.
        if (tag < 1 || tag > 8) {
            auto m = CameraMessage::decode(bytes);
            ASSERT_TRUE(m) << tag;
            EXPECT_EQ(*m, (CameraMessage{Unknown{static_cast<std::uint8_t>(tag)}}));
            EXPECT_TRUE(encoded(*m).empty());
        }
        if (tag < 0x81 || tag > 0x87) {
            auto m = HubMessage::decode(bytes);
            ASSERT_TRUE(m) << tag;
            EXPECT_TRUE(m->get_if<Unknown>());
            EXPECT_TRUE(HubMessage::to_vec(*m).empty());
        }
    }
    auto viewer = HubToViewer::decode(Bytes{0xCB});
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->get_if<Unknown>());
    auto none = ViewerToHub::decode(Bytes{0xC4});
    ASSERT_TRUE(none);
    // An unknown tag from a viewer is no error either, but what the decoder yields for it tests as
    // false.
    EXPECT_FALSE(*none);
}

TEST(WireEdge, HubAndViewerCases) {
    // A failed decode gives 0, which cannot be mistaken for a real speed because the decoder
    // refuses 0.
    auto clip = [](Bytes tail) {
        auto m = HubToViewer::decode(Bytes{0xC8} + zeros(20) + tail);
        return m ? m->get_if<Clip>()->speed : 0;
    };
    // Without a speed byte the clip plays at the default of 100; bytes after the speed are
    // ignored.
    EXPECT_EQ(clip({}), 100);
    EXPECT_EQ(clip({50}), 50);
    EXPECT_EQ(clip({100, 0xEE}), 100);

    // A command code beyond the known ones makes the whole message unknown and not an error, just
    // as an unknown tag does.
    auto command18 = HubMessage::decode(Bytes{0x85, 18});
    ASSERT_TRUE(command18);
    EXPECT_TRUE(command18->get_if<Unknown>());

    auto command6 = HubMessage::decode(Bytes{0x85, 6});
    ASSERT_TRUE(command6);
    EXPECT_EQ(command6->get_if<Control>()->command.code, 6);

    // A camera frame of 31 bytes, a head without data, is recognised by the viewer decoder under
    // its camera tag.
    auto frame = HubToViewer::decode(Bytes{3} + zeros(30));
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->get_if<Frame>());

    EXPECT_EQ(decode_error(Family::hub, {0x87, 2}), NOT_A_FLAG);
}

TEST(WireUtf8, Validator) {
    struct Case {
        Bytes bytes;
        bool valid;
    };
    // The pairs around a limit matter most: F4 8F BF BF is the last code point and F4 90 80 80 the
    // first one beyond it. U+FFFF is valid, since the check concerns the encoding and not whether
    // a character is assigned.
    const Case cases[] = {
        {{}, true},
        {text_bytes("plain"), true},
        {text_bytes("é€\xF0\x9F\x8E\xA5"), true},
        {{0x80}, false},                   // continuation without a lead
        {{0xC0, 0x80}, false},             // overlong
        {{0xC1, 0xBF}, false},             // overlong
        {{0xE0, 0x80, 0x80}, false},       // overlong
        {{0xED, 0xA0, 0x80}, false},       // surrogate
        {{0xEF, 0xBF, 0xBF}, true},        // U+FFFF
        {{0xF0, 0x80, 0x80, 0x80}, false}, // overlong
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},  // U+10FFFF
        {{0xF4, 0x90, 0x80, 0x80}, false}, // above U+10FFFF
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xE2, 0x82}, false},       // cut short
        {{0xE2, 0x28, 0xA1}, false}, // bad continuation
        {{0xFF}, false},
    };
    for (const auto& c : cases) {
        // The size is passed explicitly, so zero bytes do not end the text and an empty vector
        // becomes an empty view.
        EXPECT_EQ(camera_protocol::is_utf8(std::string_view(
                      reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())),
                  c.valid)
            << testing::PrintToString(c.bytes);
    }
}

} // namespace
