/*
 * Checks WebSocket framing in both directions. read_message is fed hand-written bytes and frames
 * built by raw_frame, through a SliceReader that also tells how far it read; encode_message must
 * produce the same bytes as raw_frame. The last test joins the two by sending messages from one
 * thread to another over a real stream. Failures are compared as whole IoError values, so kind and
 * wording are both pinned.
 */
#include "camera_protocol/ws.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

namespace camera_protocol::ws {
namespace {

using test::bytes_of;
using Raw = std::vector<std::uint8_t>;
using test::filled;
using test::join;

// A frame as a peer would send it, built independently of encode_message.
// `length_form` forces a length encoding: 0 the shortest, else 126 or 127.
Raw raw_frame(std::uint8_t first, const Raw& payload, std::optional<MaskKey> mask = std::nullopt,
              int length_form = 0) {
    Raw frame{first};
    // The mask flag is the top bit of the second byte and shares that byte with the 7-bit length,
    // so a masked "Hello" has 0x80 | 5 = 0x85 there.
    std::uint8_t mask_bit = mask ? 0x80 : 0;
    std::uint64_t length = payload.size();
    if (length_form == 0) {
        // Lengths up to 125 fit in the second byte itself, because 126 and 127 announce a 16-bit
        // or a 64-bit length after it. 65535 still takes the 16-bit form, 65536 the 64-bit one.
        length_form = length < 126 ? 0 : length < 65536 ? 126 : 127;
    }
    if (length_form == 0) {
        frame.push_back(static_cast<std::uint8_t>(mask_bit | length));
    } else {
        frame.push_back(static_cast<std::uint8_t>(mask_bit | length_form));
        // The extended length goes out most significant byte first: two bytes for 126, eight for
        // 127. 65536 becomes 0 0 0 0 0 1 0 0.
        for (int i = length_form == 126 ? 1 : 7; i >= 0; --i) {
            frame.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        }
    }
    if (mask) {
        frame.insert(frame.end(), mask->begin(), mask->end());
    }
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The four key bytes repeat over the payload, counted from its first byte. With KEY, 'H'
        // becomes 0x48 ^ 0x37 = 0x7f.
        frame.push_back(mask ? payload[i] ^ (*mask)[i % 4] : payload[i]);
    }
    return frame;
}

// The key inside the masked "Hello" sample, so the literal bytes in the tests and frames built
// with KEY agree.
constexpr MaskKey KEY{0x37, 0xfa, 0x21, 0x3d};
// 8 MiB, far above the largest payload sent here, so a length error under LIMIT comes only from a
// case that declares a huge length.
constexpr std::size_t LIMIT = 8 << 20;

struct ReadCase {
    const char* name;
    Raw input;
    Message expected;
};

// Each input holds exactly one message. The cases also pin what the reader tolerates: lengths in a
// longer form than needed, a control frame without the fin bit, and reserved bits, as in 0xF2,
// which is fin, three reserved bits and opcode 2. Masking is decided per frame, so fragments of
// one message may use different keys or none.
TEST(ReadMessage, ReadsEveryFrameForm) {
    const ReadCase cases[] = {
        // The masked and unmasked "Hello" samples of RFC 6455 section 5.7.
        {"unmasked text",
         {0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f},
         {opcode::text, bytes_of("Hello")}},
        {"masked text",
         {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58},
         {opcode::text, bytes_of("Hello")}},
        {"fragmented text",
         {0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f},
         {opcode::text, bytes_of("Hello")}},
        {"ping", {0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}, {opcode::ping, bytes_of("Hello")}},
        {"empty close", {0x88, 0x00}, {opcode::close, {}}},
        {"masked empty binary", raw_frame(0x82, {}, KEY), {opcode::binary, {}}},
        {"control frame without fin", {0x0A, 0x01, 0x7A}, {opcode::pong, {0x7A}}},
        {"reserved bits ignored", {0xF2, 0x01, 0x7A}, {opcode::binary, {0x7A}}},
        {"125 bytes", raw_frame(0x82, filled(125)), {opcode::binary, filled(125)}},
        {"126 bytes", raw_frame(0x82, filled(126)), {opcode::binary, filled(126)}},
        {"65535 bytes", raw_frame(0x82, filled(65535)), {opcode::binary, filled(65535)}},
        {"65536 bytes masked",
         raw_frame(0x82, filled(65536), KEY),
         {opcode::binary, filled(65536)}},
        {"short length in the 64-bit form",
         raw_frame(0x82, filled(3), std::nullopt, 127),
         {opcode::binary, filled(3)}},
        {"short length in the 16-bit form",
         raw_frame(0x82, filled(3), KEY, 126),
         {opcode::binary, filled(3)}},
        {"three fragments, mixed masking",
         join({raw_frame(0x02, filled(200), KEY), raw_frame(0x00, {}),
               raw_frame(0x80, bytes_of("end"), MaskKey{1, 2, 3, 4})}),
         {opcode::binary,
          [] {
              // The empty middle fragment adds nothing, so 200 + 0 + 3 bytes are expected.
              Raw all = filled(200);
              all.insert(all.end(), {'e', 'n', 'd'});
              return all;
          }()}},
    };
    for (const auto& test : cases) {
        SliceReader reader(test.input);
        auto message = read_message(reader, LIMIT);
        ASSERT_TRUE(message) << test.name << ": " << message.error().message;
        EXPECT_EQ(*message, test.expected) << test.name;
        // Catches a reader that returns the right message but leaves part of its frames in the
        // stream, where they would be taken for the next header.
        EXPECT_EQ(reader.remaining(), 0u) << test.name;
    }
}

// Reading ahead would lose data here, because the caller hands the same reader to the next call
// and nothing else keeps the extra bytes.
TEST(ReadMessage, StopsAtTheEndOfEachMessage) {
    Raw input = join(
        {raw_frame(0x82, bytes_of("one")), raw_frame(0x89, {}), raw_frame(0x82, bytes_of("two"))});
    SliceReader reader(input);
    EXPECT_EQ(read_message(reader, LIMIT).value(), (Message{opcode::binary, bytes_of("one")}));
    // Two header bytes and the three of "one".
    EXPECT_EQ(reader.position(), 5u);
    EXPECT_EQ(read_message(reader, LIMIT).value(), (Message{opcode::ping, {}}));
    EXPECT_EQ(read_message(reader, LIMIT).value(), (Message{opcode::binary, bytes_of("two")}));
}

TEST(ReadMessage, ReturnsAPingBetweenFragmentsFirstAndDropsTheFragments) {
    Raw input = join({raw_frame(0x02, bytes_of("par")), raw_frame(0x89, bytes_of("p"), KEY),
                      raw_frame(0x80, bytes_of("tial"))});
    SliceReader reader(input);
    EXPECT_EQ(read_message(reader, LIMIT).value(), (Message{opcode::ping, bytes_of("p")}));
    // No state survives between calls: "par" went when the ping was returned, so the fragment with
    // "tial" now has no message to continue.
    auto rest = read_message(reader, LIMIT);
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error(), invalid("continuation without a message"));
}

struct LimitCase {
    const char* name;
    Raw input;
    std::size_t limit;
    bool fits;
};

// The limit is inclusive and counts the payload of the whole message, not of a single frame: 40 +
// 50 + 10 = 100 fits under 100, while a last fragment of 11 makes 101 and fails.
TEST(ReadMessage, AcceptsExactlyTheRoomLeftUnderTheLimit) {
    const LimitCase cases[] = {
        {"empty at limit 0", raw_frame(0x82, {}), 0, true},
        {"one byte at limit 0", raw_frame(0x82, filled(1)), 0, false},
        {"125 at 125", raw_frame(0x82, filled(125)), 125, true},
        {"126 at 125", raw_frame(0x82, filled(126)), 125, false},
        {"65536 at 65536", raw_frame(0x82, filled(65536)), 65536, true},
        {"65536 at 65535", raw_frame(0x82, filled(65536)), 65535, false},
        {"fragments filling the room",
         join({raw_frame(0x02, filled(40)), raw_frame(0x00, filled(50)),
               raw_frame(0x80, filled(10))}),
         100, true},
        {"fragments one byte over",
         join({raw_frame(0x02, filled(40)), raw_frame(0x00, filled(50)),
               raw_frame(0x80, filled(11))}),
         100, false},
        // Checked before anything is allocated or read.
        {"huge 64-bit length",
         {0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         LIMIT,
         false},
    };
    for (const auto& test : cases) {
        SliceReader reader(test.input);
        auto message = read_message(reader, test.limit);
        EXPECT_EQ(message.has_value(), test.fits) << test.name;
        if (!message) {
            // A refused case must fail for its length; running out of input, as the huge length
            // would if it were read, gives another error.
            EXPECT_EQ(message.error(), invalid("hub message too long")) << test.name;
        }
    }
}

struct ErrorCase {
    const char* name;
    Raw input;
    IoError error;
};

// Running out of input gives the same error wherever the cut falls, even at a clean frame boundary
// when the fin frame has not come. The 126-byte close has no payload at all in its input, so
// getting the control frame error rather than the short input error proves that the header alone
// decides.
TEST(ReadMessage, FailsOnBrokenSequencesAndShortInput) {
    const IoError short_input = io_error(IoKind::unexpected_end, "failed to fill whole buffer");
    const ErrorCase cases[] = {
        {"continuation first", raw_frame(0x80, bytes_of("x")),
         invalid("continuation without a message")},
        {"new message inside a message",
         join({raw_frame(0x02, bytes_of("a")), raw_frame(0x82, bytes_of("b"))}),
         invalid("interleaved messages")},
        {"text inside binary", join({raw_frame(0x02, bytes_of("a")), raw_frame(0x01, {})}),
         invalid("interleaved messages")},
        {"nothing", {}, short_input},
        {"one byte", {0x82}, short_input},
        {"cut in the 16-bit length", {0x82, 126, 0x01}, short_input},
        {"cut in the 64-bit length", {0x82, 127, 0, 0, 0}, short_input},
        {"cut in the mask", {0x82, 0x81, 1, 2}, short_input},
        {"cut in the payload", {0x82, 0x03, 1, 2}, short_input},
        {"message without its last fragment", raw_frame(0x02, bytes_of("a")), short_input},
        // Refused from the header, before a payload that may never come.
        {"close of 126 bytes", {0x88, 126, 0x00, 0x7e}, invalid(CONTROL_FRAME_ERROR)},
        {"ping of 126 bytes", raw_frame(0x89, filled(126)), invalid(CONTROL_FRAME_ERROR)},
    };
    for (const auto& test : cases) {
        SliceReader reader(test.input);
        auto message = read_message(reader, LIMIT);
        ASSERT_FALSE(message) << test.name;
        EXPECT_EQ(message.error(), test.error) << test.name;
    }
}

struct EncodeCase {
    std::size_t size;
    // The complete header before the payload. 65536 is 0x010000, hence the 1 in the third byte
    // from the end.
    Raw header; // unmasked
};

TEST(EncodeMessage, UsesTheShortestLengthForm) {
    const EncodeCase cases[] = {
        {0, {0x82, 0}},
        {125, {0x82, 125}},
        {126, {0x82, 126, 0, 126}},
        {65535, {0x82, 126, 0xFF, 0xFF}},
        {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    std::vector<std::uint8_t> out{9, 9, 9}; // stale bytes must go
    for (const auto& test : cases) {
        Raw payload = filled(test.size);
        const Bytes parts[] = {payload};
        encode_message(opcode::binary, parts, std::nullopt, out);
        // Must stop the test on failure, since std::equal below reads header.size() bytes from out
        // without checking its length.
        ASSERT_EQ(out.size(), test.header.size() + test.size);
        EXPECT_TRUE(std::equal(test.header.begin(), test.header.end(), out.begin())) << test.size;
        EXPECT_EQ(out, raw_frame(0x82, payload)) << test.size;
        // Reuses the buffer still holding the unmasked frame, so leftovers of a previous call
        // would show up too.
        encode_message(opcode::binary, parts, KEY, out);
        EXPECT_EQ(out, raw_frame(0x82, payload, KEY)) << test.size;
    }
}

// The key position has to carry over from part to part. "Hel" uses key bytes 0 to 2, so the 'l' of
// "lo" takes byte 3: 0x6c ^ 0x3d = 0x51. Starting the key again would give 0x5b. The empty part
// between them must not move the position.
TEST(EncodeMessage, MasksAcrossPartsAsOnePayload) {
    Raw hel = bytes_of("Hel");
    Raw lo = bytes_of("lo");
    const Bytes parts[] = {hel, Bytes(), lo};
    std::vector<std::uint8_t> out;
    encode_message(opcode::text, parts, KEY, out);
    EXPECT_EQ(out, (Raw{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));

    // Every length around the eight-byte steps, split unevenly, against a
    // byte-by-byte masking of the whole payload.
    for (std::size_t length = 0; length <= 40; ++length) {
        const Raw payload = filled(length);
        // Often not a multiple of four, so that the second part starts in the middle of the key:
        // length 40 is cut at 13, where key byte 1 is next.
        const std::size_t cut = length / 3;
        const Bytes split[] = {Bytes(payload).first(cut), Bytes(payload).subspan(cut)};
        encode_message(opcode::binary, split, KEY, out);
        EXPECT_EQ(out, raw_frame(0x82, payload, KEY)) << length;
    }
}

TEST(WriteMessage, RoundTripsOverAStream) {
    auto sockets = test::socket_pair();
    Socket& writer = sockets.first;
    // The second end is the one whose reads socket_pair bounds, so it has to be the reading side.
    Socket& reader = sockets.second;
    Raw head = bytes_of("head");
    Raw body = filled(200'000); // more than the socket buffer holds
    std::vector<std::uint8_t> scratch;
    // Writing needs its own thread, since a full socket buffer blocks the writer until the other
    // end reads. The thread is declared after the buffers and sockets it refers to, so it is
    // joined before they are destroyed.
    std::jthread writing([&] {
        const Bytes parts[] = {head, body};
        EXPECT_TRUE(write_message(writer, opcode::binary, parts, KEY, scratch));
        // A close payload starts with its status code, high byte first: 0x03E8 is 1000, a normal
        // closure. The reason text follows.
        const Raw code{0x03, 0xE8};
        const Raw reason = bytes_of("bye");
        const Bytes close[] = {code, reason};
        EXPECT_TRUE(write_message(writer, opcode::close, close, std::nullopt, scratch));
    });
    auto first = read_message(reader, LIMIT);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->opcode, opcode::binary);
    Raw expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(first->payload, expected);
    auto second = read_message(reader, LIMIT);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, (Message{opcode::close, {0x03, 0xE8, 'b', 'y', 'e'}}));
}

} // namespace
} // namespace camera_protocol::ws
