/*
 * Checks how bytes from a stream become whole WebSocket messages. `scan_message` finds where the
 * first message in a buffer ends, or refuses it from its headers, and `ScanProgress` lets it go on
 * where it stopped. `Reader` keeps the buffer between calls of `next`, which gives back a message,
 * `NothingYet` or the way the stream ended. Most reader tests run on both a Unix socket pair and
 * loopback TCP, with frames built byte by byte by `frame`, so that broken ones can be sent too.
 */
#include "camera_protocol/message_reader.hpp"

#include "camera_protocol/ws.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace camera_protocol::message_reader {
namespace {

using namespace std::chrono_literals;
using Raw = std::vector<std::uint8_t>;
using test::filled;
using test::join;

constexpr ws::MaskKey KEY{0x37, 0xfa, 0x21, 0x3d};
constexpr std::uint64_t SECOND_US = 1'000'000;

// A frame as a peer sends it: `first` is the whole first byte (FIN and opcode).
// `announced` replaces the length written in the header, for frames whose
// payload never comes.
Raw frame(std::uint8_t first, const Raw& payload, std::optional<ws::MaskKey> mask = std::nullopt,
          std::optional<std::uint64_t> announced = std::nullopt) {
    Raw out{first};
    // The mask flag is the top bit of the second byte, which shares its other seven bits with the
    // length.
    std::uint8_t mask_bit = mask ? 0x80 : 0;
    std::uint64_t length = announced.value_or(payload.size());
    // An announced length skips this short form and uses the 8-byte one, however small it is. That
    // is how the scan test gets a length of 5 in ten header bytes.
    if (length < 126 && !announced) {
        out.push_back(static_cast<std::uint8_t>(mask_bit | length));
    } else {
        int size = length < 65536 && !announced ? 2 : 8;
        out.push_back(static_cast<std::uint8_t>(mask_bit | (size == 2 ? 126 : 127)));
        // High byte first: a length of 300 goes out as 0x01, 0x2C.
        for (int i = size - 1; i >= 0; --i) {
            out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        }
    }
    if (mask) {
        out.insert(out.end(), mask->begin(), mask->end());
    }
    // The mask key repeats every four bytes, counted from the start of this frame's payload, so
    // each fragment starts again with the key's first byte.
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out.push_back(mask ? payload[i] ^ (*mask)[i % 4] : payload[i]);
    }
    return out;
}

Raw text(std::string_view value) {
    return test::bytes_of(value);
}

// --- wait rounding ------------------------------------------------------------------

TEST(WaitMs, RoundsUpToWholeMillisecondsAndCapsAtOneSecond) {
    // Rounding up keeps a wait of 1 microsecond from becoming 0, which would not wait at all. The
    // largest value catches a sum that overflows: adding 999 to it before dividing wraps to 998,
    // and the result would be 0 instead of 1000.
    const std::pair<std::uint64_t, int> cases[] = {
        {0, 0},
        {1, 1},
        {999, 1},
        {1'000, 1},
        {1'001, 2},
        {1'500, 2},
        {999'001, 1000},
        {1'000'000, 1000},
        {1'000'001, 1000},
        {5'000'000, 1000},
        {std::numeric_limits<std::uint64_t>::max(), 1000},
    };
    for (auto [wait_us, expected] : cases) {
        EXPECT_EQ(wait_ms(wait_us), expected) << wait_us;
    }
}

// --- scanning -------------------------------------------------------------------------

struct ScanCase {
    const char* name;
    Raw bytes;
    Scan expected;
};

// A `BadFrame` matches whatever its reason, so the table need not repeat the text. For `Complete`
// all three fields must agree.
bool same(const Scan& a, const Scan& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* complete = std::get_if<Complete>(&a)) {
        // `std::get` cannot throw here, as both were found to hold the same alternative.
        const auto& other = std::get<Complete>(b);
        return complete->size == other.size && complete->plain_opcode == other.plain_opcode &&
               complete->payload_offset == other.payload_offset;
    }
    return true;
}

std::string describe(const Scan& scan) {
    if (const auto* complete = std::get_if<Complete>(&scan)) {
        return "complete at " + std::to_string(complete->size) + ", plain opcode " +
               (complete->plain_opcode ? std::to_string(*complete->plain_opcode) : "none") +
               " from " + std::to_string(complete->payload_offset);
    }
    if (const auto* bad = std::get_if<BadFrame>(&scan)) {
        return std::string("bad frame: ") + bad->reason;
    }
    // Whatever is not matched above is named "too long", so a further alternative in `Scan` would
    // need a branch of its own here.
    return std::holds_alternative<NeedMore>(scan) ? "need more" : "too long";
}

TEST(ScanMessage, FindsTheEndOfTheFirstMessage) {
    const Raw hello = text("Hello");
    const Raw medium = filled(300);
    Raw cut_short = frame(0x82, hello);
    // The header still announces five bytes while four are there.
    cut_short.pop_back();
    // `Complete` holds the size with headers, then the opcode and payload offset if the message is
    // a single unmasked frame; masked or fragmented ones have no opcode and offset 0. Masked
    // "Hello" takes 2 + 4 + 5 = 11 bytes, three plain fragments of it 21. A control frame ends the
    // scan even between fragments, so a 7-byte fragment and an empty ping give 9. Lengths are
    // judged from the header alone: 8 MiB may still come, one byte more is refused at once.
    const ScanCase cases[] = {
        {"nothing", {}, NeedMore{}},
        {"one header byte", {0x82}, NeedMore{}},
        {"half a 16-bit length", {0x82, 126, 0x01}, NeedMore{}},
        {"half a 64-bit length", {0x82, 127, 0, 0, 0, 0}, NeedMore{}},
        {"mask key cut short", {0x82, 0x85, 0x37, 0xfa}, NeedMore{}},
        {"payload cut short", cut_short, NeedMore{}},
        {"plain binary", frame(0x82, hello), Complete{7, 2, 2}},
        {"plain empty close", {0x88, 0x00}, Complete{2, 8, 2}},
        {"16-bit length", frame(0x82, medium), Complete{304, 2, 4}},
        {"64-bit length", frame(0x82, hello, std::nullopt, 5), Complete{15, 2, 10}},
        {"followed by more", join({frame(0x82, hello), frame(0x81, hello)}), Complete{7, 2, 2}},
        {"masked", frame(0x82, hello, KEY), Complete{11, std::nullopt, 0}},
        {"control without fin ends the message", {0x09, 0x01, 0x7a}, Complete{3, 9, 2}},
        {"ping of 125 bytes", frame(0x89, filled(125)), Complete{127, 9, 2}},
        {"close of 126 bytes announced, none arrived", frame(0x88, {}, std::nullopt, 126),
         BadFrame{}},
        {"pong of 2^63 bytes announced", frame(0x8A, {}, KEY, std::uint64_t{1} << 63), TooLong{}},
        {"fragments", join({frame(0x02, hello), frame(0x00, hello), frame(0x80, hello)}),
         Complete{21, std::nullopt, 0}},
        {"fragments awaiting their last", join({frame(0x02, hello), frame(0x00, hello)}),
         NeedMore{}},
        {"ping between fragments ends the scan", join({frame(0x02, hello), frame(0x89, {})}),
         Complete{9, std::nullopt, 0}},
        {"lone continuation is left to assembly", frame(0x80, hello), Complete{7, std::nullopt, 0}},
        {"8 MiB announced, none arrived", frame(0x82, {}, std::nullopt, MAX_PAYLOAD_BYTES),
         NeedMore{}},
        {"one byte over 8 MiB announced", frame(0x82, {}, std::nullopt, MAX_PAYLOAD_BYTES + 1),
         TooLong{}},
        {"largest 64-bit length", frame(0x82, {}, KEY, std::numeric_limits<std::uint64_t>::max()),
         TooLong{}},
    };
    for (const auto& c : cases) {
        Scan got = scan_message(c.bytes);
        EXPECT_TRUE(same(got, c.expected))
            << c.name << ": got " << describe(got) << ", expected " << describe(c.expected);
    }
}

TEST(ScanMessage, RefusesWhatAssemblyWouldRefuseBeforeItsPayloadArrives) {
    // Half the limit arrived in a first fragment; the second announces one byte
    // more than the rest.
    Raw bytes = join({frame(0x02, filled(MAX_PAYLOAD_BYTES / 2)),
                      frame(0x80, {}, std::nullopt, MAX_PAYLOAD_BYTES / 2 + 1)});
    // The sum over the fragments counts, not the size of each: both halves are allowed by
    // themselves, but together they announce 8 MiB and one byte.
    EXPECT_TRUE(std::holds_alternative<TooLong>(scan_message(bytes)));

    // Headers count too: a full payload followed by enough empty fragments
    // pushes the frames past 8 MiB + 1024 bytes.
    Raw headers = frame(0x02, filled(MAX_PAYLOAD_BYTES));
    // The first frame has a 10-byte header and each empty fragment adds 2 bytes, so the loop stops
    // at the limit exactly, after 1,014 / 2 = 507 fragments. That many bytes are still accepted as
    // unfinished, and one more empty fragment is too many.
    while (headers.size() <= MAX_MESSAGE_BYTES - 2) {
        Raw empty = frame(0x00, {});
        headers.insert(headers.end(), empty.begin(), empty.end());
    }
    EXPECT_TRUE(std::holds_alternative<NeedMore>(scan_message(headers)));
    Raw last = frame(0x00, {});
    headers.insert(headers.end(), last.begin(), last.end());
    EXPECT_TRUE(std::holds_alternative<TooLong>(scan_message(headers)));
}

// A message that arrives fragment by fragment is scanned once: each scan goes
// on from where the last stopped, so assembling it costs time linear in its size.
TEST(ScanMessage, ResumesWhereTheLastScanStopped) {
    const Raw hello = text("Hello");
    Raw bytes = join({frame(0x02, hello), frame(0x00, hello)});
    ScanProgress progress;
    EXPECT_TRUE(std::holds_alternative<NeedMore>(scan_message(bytes, progress)));
    // Two fragments of 2 + 5 bytes put the offset at 14, and their payloads add up to 10.
    EXPECT_EQ(progress.offset, bytes.size());
    EXPECT_EQ(progress.payload, 10u);

    // The fragments already scanned are not looked at again: spoiling the
    // first one's header changes nothing now.
    bytes[0] = 0x09;
    const Raw last = frame(0x80, hello);
    bytes.insert(bytes.end(), last.begin(), last.end());
    const Scan done = scan_message(bytes, progress);
    // The size still counts from the start of the message, not from where this scan went on.
    EXPECT_TRUE(same(done, Complete{21, std::nullopt, 0})) << describe(done);
}

// --- reading from a stream --------------------------------------------------------

enum class Transport { unix_pair, tcp_loopback };

// Connected ends of either kind of stream: `ours` is read by the Reader,
// `peer` plays the other side.
struct Ends {
    Socket ours;
    Socket peer;
};

Ends connect(Transport transport) {
    if (transport == Transport::unix_pair) {
        // Both ends exist at once here, while TCP needs a listener first.
        auto [ours, peer] = test::socket_pair();
        return {std::move(ours), std::move(peer)};
    }
    auto listener = Listener::tcp_loopback();
    EXPECT_TRUE(listener);
    // The port is asked from the listener, so the test does not depend on a fixed one being free.
    auto address = resolve("127.0.0.1:" + std::to_string(listener->port()));
    EXPECT_TRUE(address && !address->empty());
    // Connecting before accepting works on one thread because the system completes the connection
    // in the listener's queue. The other way round, `accept` would wait for a peer that has not
    // been started.
    auto ours = Socket::connect_tcp(address->front(), 2s);
    auto peer = listener->accept(2s);
    EXPECT_TRUE(ours && peer);
    return {std::move(ours).value(), std::move(peer).value()};
}

std::string describe(const ReadOutcome& outcome) {
    // One overload for each alternative: `std::visit` does not compile if an outcome is left
    // without one.
    struct Describe {
        std::string operator()(const MessageView& m) const {
            return "message opcode " + std::to_string(m.opcode) + " of " +
                   std::to_string(m.payload.size()) + " bytes";
        }
        std::string operator()(const NothingYet&) const { return "nothing yet"; }
        std::string operator()(const Ended&) const { return "ended"; }
        std::string operator()(const TooLong&) const { return "too long"; }
        std::string operator()(const Malformed& m) const { return "malformed: " + m.error.message; }
        std::string operator()(const IoFailure& f) const { return "I/O failure: " + f.text; }
    };
    return std::visit(Describe{}, outcome);
}

void expect_message(const ReadOutcome& outcome, std::uint8_t opcode, const Raw& payload) {
    const auto* message = std::get_if<MessageView>(&outcome);
    // Leaves only this helper, so the calling test goes on after a failure here.
    ASSERT_NE(message, nullptr) << describe(outcome);
    EXPECT_EQ(message->opcode, opcode);
    EXPECT_EQ(Raw(message->payload.begin(), message->payload.end()), payload);
}

// `ends_` and `reader_` live as long as one test, so messages sent one after another in it share a
// connection and a buffer.
class ReaderOn : public ::testing::TestWithParam<Transport> {
  protected:
    void SetUp() override {
        ends_ = connect(GetParam());
        // A write that finds the stream full then fails after two seconds instead of hanging the
        // test.
        ASSERT_TRUE(ends_.peer.set_write_timeout(2s));
    }
    // Writes on the test's own thread while nobody reads, so it suits only what the stream can
    // buffer.
    void send(const Raw& bytes) { ASSERT_TRUE(ends_.peer.write_all(bytes)); }

    Ends ends_;
    Reader reader_;
};

INSTANTIATE_TEST_SUITE_P(Transports, ReaderOn,
                         ::testing::Values(Transport::unix_pair, Transport::tcp_loopback),
                         [](const auto& info) {
                             // Names the two runs of each test after their transport, so a failure
                             // shows which one it was.
                             return info.param == Transport::unix_pair ? "Unix" : "Tcp";
                         });

TEST_P(ReaderOn, ReturnsEachMessageWhole) {
    struct Case {
        const char* name;
        Raw bytes;
        std::uint8_t opcode;
        Raw payload;
    };
    const Raw hello = text("Hello");
    // Above 65,535, so its header uses the 8-byte length.
    const Raw big = filled(70'000);
    // All cases go through the same reader, one after the other. Bytes left behind by one would
    // spoil the next, so "ping between fragments comes first" also relies on the fragment "Hel"
    // being gone once the ping is returned.
    const Case cases[] = {
        {"plain binary", frame(0x82, hello), ws::opcode::binary, hello},
        {"plain empty binary", frame(0x82, {}), ws::opcode::binary, {}},
        {"masked binary", frame(0x82, hello, KEY), ws::opcode::binary, hello},
        {"plain text", frame(0x81, hello), ws::opcode::text, hello},
        {"ping", frame(0x89, hello), ws::opcode::ping, hello},
        {"close with code",
         frame(0x88, {0x03, 0xE8, 'b', 'y', 'e'}),
         ws::opcode::close,
         {0x03, 0xE8, 'b', 'y', 'e'}},
        {"fragments",
         join({frame(0x02, text("He")), frame(0x00, text("l")), frame(0x80, text("lo"))}),
         ws::opcode::binary, hello},
        {"masked fragments", join({frame(0x02, text("Hel"), KEY), frame(0x80, text("lo"), KEY)}),
         ws::opcode::binary, hello},
        {"ping between fragments comes first",
         join({frame(0x02, text("Hel")), frame(0x89, text("p"))}), ws::opcode::ping, text("p")},
        {"larger than one read", frame(0x82, big), ws::opcode::binary, big},
        {"masked, larger than one read", frame(0x82, big, KEY), ws::opcode::binary, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A peer thread, as the message may exceed what the stream buffers.
        std::jthread peer([&] { (void)ends_.peer.write_all(c.bytes); });
        ReadOutcome outcome = NothingYet{};
        // A large message may take several reads, each giving `NothingYet` until the last byte is
        // in. The limit keeps a message that never completes from looping forever.
        for (int i = 0; i < 20 && std::holds_alternative<NothingYet>(outcome); ++i) {
            outcome = reader_.next(ends_.ours, SECOND_US);
        }
        expect_message(outcome, c.opcode, c.payload);
    }
}

TEST_P(ReaderOn, ReturnsASecondBufferedMessageWithoutReading) {
    send(join({frame(0x82, text("first")), frame(0x82, text("second"), KEY)}));
    ReadOutcome first = reader_.next(ends_.ours, SECOND_US);
    // From now on a read would report the end: the second message must come
    // from what the first read buffered.
    ends_.peer.close();
    expect_message(first, ws::opcode::binary, text("first"));
    // A wait of 0, as the message has to be in the buffer already.
    expect_message(reader_.next(ends_.ours, 0), ws::opcode::binary, text("second"));
    EXPECT_TRUE(std::holds_alternative<Ended>(reader_.next(ends_.ours, SECOND_US)));
}

TEST_P(ReaderOn, ReturnsAMessageSplitAtEveryByteWhenItsLastByteArrives) {
    // A plain message, a masked one and a fragmented one, back to back.
    const Raw messages[] = {
        frame(0x82, text("plain")),
        frame(0x82, text("masked"), KEY),
        join({frame(0x01, text("frag"), KEY), frame(0x80, text("ments"))}),
    };
    const Raw payloads[] = {text("plain"), text("masked"), text("fragments")};
    const std::uint8_t opcodes[] = {ws::opcode::binary, ws::opcode::binary, ws::opcode::text};
    for (std::size_t m = 0; m < 3; ++m) {
        for (std::size_t i = 0; i < messages[m].size(); ++i) {
            // The braces make a vector holding this one byte, not one of that many bytes.
            send({messages[m][i]});
            ReadOutcome outcome = reader_.next(ends_.ours, SECOND_US);
            // Every byte but the last has to give `NothingYet`, also where it cuts through a
            // header, a mask key or the border between two fragments. Reporting early or losing a
            // byte would also upset the messages that follow.
            if (i + 1 < messages[m].size()) {
                ASSERT_TRUE(std::holds_alternative<NothingYet>(outcome))
                    << "message " << m << " byte " << i << ": " << describe(outcome);
            } else {
                expect_message(outcome, opcodes[m], payloads[m]);
            }
        }
    }
}

TEST_P(ReaderOn, KeepsItsBufferAsLargeAsTheLargestMessageNeeds) {
    // Each message arrives in a read of its own, after the previous was taken.
    for (int i = 0; i < 100; ++i) {
        send(frame(0x82, filled(1000)));
        expect_message(reader_.next(ends_.ours, SECOND_US), ws::opcode::binary, filled(1000));
    }
    // A hundred messages of 4 + 1000 bytes went through, yet the buffer has its first size: space
    // taken by messages already returned is used again.
    EXPECT_EQ(reader_.buffer_size(), READ_SPACE);
}

TEST_P(ReaderOn, RefusesATooLongMessageFromItsHeader) {
    // Only the ten header bytes are sent, so the answer cannot depend on the payload.
    send(frame(0x82, {}, std::nullopt, MAX_PAYLOAD_BYTES + 1));
    ReadOutcome outcome = reader_.next(ends_.ours, SECOND_US);
    EXPECT_TRUE(std::holds_alternative<TooLong>(outcome)) << describe(outcome);
}

TEST_P(ReaderOn, ReportsFramesThatFormNoMessage) {
    const std::pair<Raw, const char*> cases[] = {
        {frame(0x80, text("x")), "continuation without a message"},
        {join({frame(0x02, text("x")), frame(0x82, text("y"))}), "interleaved messages"},
        // Refused from the header: the megabyte never has to arrive.
        {frame(0x88, {}, std::nullopt, 1u << 20), ws::CONTROL_FRAME_ERROR},
    };
    for (const auto& [bytes, error] : cases) {
        // A connection and a reader for each case, since bytes of a refused message could
        // otherwise be taken for the start of the next one.
        Ends ends = connect(GetParam());
        Reader reader;
        ASSERT_TRUE(ends.peer.write_all(bytes));
        ReadOutcome outcome = reader.next(ends.ours, SECOND_US);
        const auto* malformed = std::get_if<Malformed>(&outcome);
        ASSERT_NE(malformed, nullptr) << describe(outcome);
        EXPECT_EQ(malformed->error, invalid(error));
    }
}

TEST_P(ReaderOn, DropsFragmentsInterruptedByAControlFrame) {
    send(join({frame(0x02, text("Hel")), frame(0x89, {}), frame(0x80, text("lo"))}));
    expect_message(reader_.next(ends_.ours, SECOND_US), ws::opcode::ping, {});
    // The reader has already returned the ping, and "Hel" went with it. What remains is a
    // continuation with nothing to continue, which must not be joined to the dropped part.
    ReadOutcome outcome = reader_.next(ends_.ours, 0);
    const auto* malformed = std::get_if<Malformed>(&outcome);
    ASSERT_NE(malformed, nullptr) << describe(outcome);
    EXPECT_EQ(malformed->error, invalid("continuation without a message"));
}

TEST_P(ReaderOn, WaitsForNothingWhenNothingCame) {
    EXPECT_TRUE(std::holds_alternative<NothingYet>(reader_.next(ends_.ours, 0)));
    EXPECT_TRUE(std::holds_alternative<NothingYet>(reader_.next(ends_.ours, 1'500)));
    // The result is checked twice: first that the question could be answered, then the answer
    // itself. Testing only the first would pass for "no" as well.
    auto before = readable(ends_.ours, 0);
    ASSERT_TRUE(before);
    EXPECT_FALSE(*before);
    send(frame(0x82, text("x")));
    auto after = readable(ends_.ours, SECOND_US);
    ASSERT_TRUE(after);
    EXPECT_TRUE(*after);
}

TEST_P(ReaderOn, EndsWhenThePeerEndsMidMessage) {
    Raw whole = frame(0x82, text("cut short"));
    // The two header bytes and "cu": the header promises nine bytes of payload, of which two come.
    send(Raw(whole.begin(), whole.begin() + 4));
    ends_.peer.close();
    ReadOutcome outcome = NothingYet{};
    // The bytes that did arrive may first give a `NothingYet`, and the end shows only in a later
    // read.
    for (int i = 0; i < 5 && std::holds_alternative<NothingYet>(outcome); ++i) {
        outcome = reader_.next(ends_.ours, SECOND_US);
    }
    EXPECT_TRUE(std::holds_alternative<Ended>(outcome)) << describe(outcome);
}

TEST(Reader, ReportsAReadErrorAsItsText) {
    // Only TCP, as the reset asked for below belongs to that protocol.
    Ends ends = connect(Transport::tcp_loopback);
    // A zero linger time makes closing reset the connection.
    linger abort{1, 0};
    // Has to be set before the close, which otherwise ends the connection in the ordinary way and
    // would be reported as `Ended`.
    ASSERT_EQ(::setsockopt(ends.peer.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ends.peer.close();
    Reader reader;
    ReadOutcome outcome = reader.next(ends.ours, SECOND_US);
    const auto* failure = std::get_if<IoFailure>(&outcome);
    ASSERT_NE(failure, nullptr) << describe(outcome);
    // Compared with the system's own text for the error, which differs between platforms.
    EXPECT_EQ(failure->text, os_error(ECONNRESET).message);
}

} // namespace
} // namespace camera_protocol::message_reader
