// The multiplexer client: request bytes, reply framing, the property-list
// reader, results and the service's address.
#include "camera_protocol/usbmux.hpp"
#include "ws_test_peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace camera_protocol::usbmux {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::socket_pair;
using test::span_of;

// The request text is compared as one exact string, so the order of the keys, the quoting and the
// line break after the closing tag are all part of what payload must produce.
const std::string LISTEN_PAYLOAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict><key>MessageType</key><string>Listen</string>"
    "<key>ClientVersionString</key><string>Brannovale</string>"
    "<key>ProgName</key><string>Brannovale</string></dict></plist>\n";

// Shifting each value right by 0, 8, 16 and 24 bits puts its lowest byte first whatever the host's
// byte order: 116 becomes 0x74, 0, 0, 0. The tests build both expected headers and malformed ones
// this way.
std::vector<std::uint8_t> le32(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    return bytes;
}

// A whole message: the header for `text` followed by it.
std::vector<std::uint8_t> framed(std::string_view text) {
    // header takes the length of the text alone and adds its own 16 bytes, so the size passed here
    // must not include HEADER_BYTES.
    auto head = header(static_cast<std::uint32_t>(text.size()));
    std::vector<std::uint8_t> bytes(HEADER_BYTES + text.size());
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(text.begin(), text.end(), bytes.begin() + HEADER_BYTES);
    return bytes;
}

// The wrapper has no DOCTYPE line, unlike the request text above, so the reader has to manage
// without one. What is passed goes in unescaped, which lets the tests hand over broken markup.
std::string plist(std::string_view inside) {
    return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">" + std::string(inside) + "</plist>";
}

// Entries are a list rather than a map: their order and repeated keys survive, which the test of
// get depends on.
Value dict(Value::Dict entries) {
    return Value{std::move(entries)};
}
Value str(std::string text) {
    return Value{std::move(text)};
}
Value integer(std::uint64_t number) {
    return Value{number};
}
// Other holds no content, so two such values compare equal. A test can tell that a true or data
// element was accepted, but not what was in it.
Value other() {
    return Value{Value::Other{}};
}

// --- requests --------------------------------------------------------------------

TEST(UsbmuxRequest, HeaderIsLengthVersionTypeTagLittleEndian) {
    auto head = header(100);
    // The length word counts the header as well: 100 bytes of payload plus 16 make 116.
    EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.end()), le32({116, 1, 8, 1}));
}

TEST(UsbmuxRequest, ListenPayloadByteForByte) {
    EXPECT_EQ(payload("Listen", ""), LISTEN_PAYLOAD);
}

TEST(UsbmuxRequest, ConnectBodySwapsThePortBytes) {
    // 14320 is 0x37F0; with its two bytes exchanged it is 0xF037, which is 61495. Port 1 likewise
    // becomes 0x0100, or 256. The device number is written as it stands, up to the largest 64-bit
    // value.
    EXPECT_EQ(connect_body(7, 14320), "<key>DeviceID</key><integer>7</integer>"
                                      "<key>PortNumber</key><integer>61495</integer>");
    EXPECT_EQ(connect_body(18446744073709551615u, 1),
              "<key>DeviceID</key><integer>18446744073709551615</integer>"
              "<key>PortNumber</key><integer>256</integer>");
}

TEST(UsbmuxRequest, ConnectWritesOneFramedRequestAndReadsTheResult) {
    auto [client, service] = socket_pair();
    ASSERT_TRUE(client.set_read_timeout(Duration(2s)));
    // The reply is put in the socket before the request exists, so connect can write and then read
    // on this one thread without a peer running beside it.
    ASSERT_TRUE(
        service.write_all(framed(plist("<dict><key>Number</key><integer>0</integer></dict>"))));
    ASSERT_TRUE(connect(client, 7, CAMERA_PORT));
    // connect was given CAMERA_PORT and the expected text is built from 14320, so the comparison
    // also pins the value of that constant.
    const std::string expected_text = payload("Connect", connect_body(7, 14320));
    ASSERT_NE(expected_text.find("<integer>61495</integer>"), std::string::npos);
    std::vector<std::uint8_t> got(HEADER_BYTES + expected_text.size());
    ASSERT_TRUE(read_exact(service, got));
    EXPECT_EQ(got, framed(expected_text));
    // Nothing else was written.
    client.close();
    std::uint8_t extra = 0;
    // With the client end closed, a read here returns a count of zero once the request has been
    // used up. Any surplus byte from connect would come back as a count of one instead.
    auto more = service.read_some(std::span(&extra, 1));
    ASSERT_TRUE(more);
    EXPECT_EQ(*more, 0u);
}

// --- replies ---------------------------------------------------------------------

TEST(UsbmuxRead, BadLengthsFailWithoutReadingFurther) {
    // 0 and 15 are shorter than the 16-byte header that the length has to include, and 1048577 is
    // one byte over the 1 MiB limit. The largest 32-bit length must be refused from the header
    // alone.
    for (std::uint32_t length : {0u, 15u, 1'048'577u, 0xffffffffu}) {
        SCOPED_TRACE(length);
        auto bytes = le32({length, 1, 8, 1});
        auto tail = bytes_of("<plist><dict/></plist>");
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        SliceReader reader(bytes);
        auto got = read(reader);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), invalid("Apple's USB service sent a bad message length"));
        // A readable document follows the header, so a reader that carried on would show a
        // position beyond it.
        EXPECT_EQ(reader.position(), HEADER_BYTES);
    }
}

TEST(UsbmuxRead, PayloadFailures) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        IoError error;
    };
    auto not_utf8 = framed("<plist><string>\xff</string></plist>");
    auto cut = framed(plist("<dict/>"));
    // Dropping a byte after framing leaves the header announcing one byte more than there is.
    cut.pop_back();
    // A length of 16 is in range but leaves an empty payload, so it fails as a document and not in
    // the length check. The last two cases end too early, one a byte short of the announced
    // payload and the other inside the header.
    const Case cases[] = {
        {le32({16, 1, 8, 1}), invalid("Apple's USB service sent a plist this hub cannot read")},
        {framed("<dict/>"), invalid("Apple's USB service sent a plist this hub cannot read")},
        {not_utf8, invalid("the plist is not UTF-8")},
        {cut, io_error(IoKind::unexpected_end, "failed to fill whole buffer")},
        {{1, 2, 3}, io_error(IoKind::unexpected_end, "failed to fill whole buffer")},
    };
    for (const Case& each : cases) {
        SliceReader reader(each.bytes);
        auto got = read(reader);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), each.error);
    }
}

TEST(UsbmuxRead, TheLongestMessageIsRead) {
    std::string text = plist("<string>x</string>");
    // The limit covers header and payload together, so the text is padded to 16 bytes less than
    // it. The spaces come after the closing plist tag and must not disturb the value.
    text.resize(MAX_MESSAGE_BYTES - HEADER_BYTES, ' ');
    auto bytes = framed(text);
    ASSERT_EQ(bytes.size(), MAX_MESSAGE_BYTES);
    SliceReader reader(bytes);
    auto got = read(reader);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, str("x"));
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(UsbmuxRead, ReadsOneMessageAtATime) {
    auto bytes = framed(plist("<string>one</string>"));
    auto second = framed(plist("<string>two</string>"));
    bytes.insert(bytes.end(), second.begin(), second.end());
    SliceReader reader(bytes);
    // The first read must stop exactly at the end of its own payload; one byte more or less and
    // the second would take its header from the wrong place.
    EXPECT_EQ(read(reader).value(), str("one"));
    EXPECT_EQ(read(reader).value(), str("two"));
}

TEST(UsbmuxResult, NumbersAndTheirErrors) {
    struct Case {
        std::string reply;
        std::optional<IoError> error; // none: success
    };
    // Number decides the outcome: 0 is success, 2 and 3 have messages of their own, and 5 shows
    // the fallback that quotes the number. A Number held as a string counts as no result, as does
    // a reply that is not a dict.
    const Case cases[] = {
        {"<dict><key>Number</key><integer>0</integer></dict>", std::nullopt},
        {"<dict><key>MessageType</key><string>Result</string><key>Number</key><integer>2</"
         "integer></dict>",
         io_error(IoKind::os, "the phone is no longer attached")},
        {"<dict><key>Number</key><integer>3</integer></dict>",
         io_error(IoKind::connection_refused, "nothing listens on that port on the phone")},
        {"<dict><key>Number</key><integer>5</integer></dict>",
         io_error(IoKind::os, "Apple's USB service refused the request (5)")},
        {"<dict><key>MessageType</key><string>Result</string></dict>",
         invalid("Apple's USB service sent no result")},
        {"<dict><key>Number</key><string>0</string></dict>",
         invalid("Apple's USB service sent no result")},
        {"<array><integer>0</integer></array>", invalid("Apple's USB service sent no result")},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.reply);
        auto bytes = framed(plist(each.reply));
        SliceReader reader(bytes);
        auto got = result(reader);
        EXPECT_EQ(got.has_value(), !each.error);
        // error() may be read only from a failed result, so a case that succeeds unexpectedly is
        // reported by the check above and goes no further.
        if (each.error && !got) {
            EXPECT_EQ(got.error(), *each.error);
        }
    }
}

// --- the property-list reader ----------------------------------------------------

TEST(UsbmuxParse, Documents) {
    struct Case {
        std::string document;
        std::optional<Value> value;
    };
    // In the first case the decoder turns the ampersand entity into a plain ampersand and moves
    // on, so the "lt;" behind it stays text; a second pass would wrongly make it a less-than sign.
    // Integers may have spaces around them but not inside, take no sign, and stop at
    // 18446744073709551615, since one more overflows 64 bits.
    const Case cases[] = {
        {plist("<string>&amp;lt;</string>"), str("&lt;")},
        {plist("<string>a &lt;b&gt; &quot;c&quot; &apos;d&apos; &amp; e</string>"),
         str("a <b> \"c\" 'd' & e")},
        {plist("<string/>"), str("")},
        {plist("<string />"), str("")},
        {plist("<integer> 42 </integer>"), integer(42)},
        {plist("<integer>18446744073709551615</integer>"), integer(18446744073709551615u)},
        {plist("<integer>18446744073709551616</integer>"), std::nullopt},
        {plist("<integer>-1</integer>"), std::nullopt},
        {plist("<integer>+1</integer>"), std::nullopt},
        {plist("<integer>4 2</integer>"), std::nullopt},
        {plist("<integer></integer>"), std::nullopt},
        {plist("<integer/>"), std::nullopt},
        {plist("<dict><key>A</key><true/><key>B</key><data>AAEC</data></dict>"),
         dict({{"A", other()}, {"B", other()}})},
        {plist("<dict/>"), dict({})},
        {plist("<array/>"), Value{Value::Array{}}},
        {plist("<array></array>"), Value{Value::Array{}}},
        {plist("<dict><key>Number</key><integer>0</integer></dict>"),
         dict({{"Number", integer(0)}})},
        {plist("<dict>\n\t<key>A &amp; B</key>\n\t<array>\n\t\t<dict><key>C</key><string>d"
               "</string></dict>\n\t\t<integer>1</integer>\n\t</array>\n</dict>"),
         dict({{"A & B", Value{Value::Array{dict({{"C", str("d")}}), integer(1)}}}})},
        {plist("<dict><key>Properties</key><dict><key>ConnectionType</key><string>USB</string>"
               "<key>SerialNumber</key><string>00008030</string></dict></dict>"),
         dict({{"Properties",
                dict({{"ConnectionType", str("USB")}, {"SerialNumber", str("00008030")}})}})},
        // Broken documents give nothing.
        {"<dict/>", std::nullopt},
        {"<plist version=\"1.0\"", std::nullopt},
        {plist(""), std::nullopt},
        {plist("<string>open"), std::nullopt},
        {plist("<dict><key>A</key></dict>"), std::nullopt},
        {plist("<dict><string>A</string></dict>"), std::nullopt},
        {plist("<dict><key/><string>A</string></dict>"), std::nullopt},
        {plist("<dict><key>A</key><string>b</string>"), std::nullopt},
        {plist("<array><integer>1</integer>"), std::nullopt},
        {plist("<data>AAEC"), std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.document);
        // Comparing optionals covers both outcomes at once: a broken document must give nothing at
        // all, not the part that was read before the fault.
        EXPECT_EQ(parse(each.document), each.value);
    }
}

// Entities are decoded in one pass over the text. Replacing each one by
// moving the rest of the text took 2 s for a longest reply (1 MiB) full of
// them, and grew with the square of the length: over 30 s for this 4 MiB
// document, which now takes a few tens of milliseconds.
TEST(UsbmuxParse, EntitiesAreDecodedInOnePass) {
    // Each entity is five characters long, so 4194304 / 5 gives 838860 of them. That is beyond
    // what one message may hold, but parse is called directly here and the limit on messages does
    // not come into it.
    const std::size_t count = (4u << 20) / 5;
    std::string entities;
    entities.reserve(count * 5);
    for (std::size_t i = 0; i < count; ++i) {
        entities += "&amp;";
    }
    const std::string document = plist("<string>" + entities + "</string>");
    // The document is already built, so only the parsing is timed.
    const auto start = std::chrono::steady_clock::now();
    auto value = parse(document);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(value, str(std::string(count, '&')));
    std::cout << "decoded " << count << " entities in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    // The bound is loose on purpose of scale: it lies far above the time of a single pass and far
    // below that of quadratic work, so a slow machine should not fail it.
    EXPECT_LT(took, 5s);
}

// Nesting is bounded: a document nested past the limit gives nothing (deep
// enough, it would otherwise exhaust the reading thread's stack).
TEST(UsbmuxParse, NestingIsBounded) {
    // Levels counts the containers only, not the plist element or the integer inside. Arrays sit
    // at even depths and dicts at odd ones, so both kinds have to count towards the limit.
    auto nested = [](std::size_t levels) {
        std::string document;
        for (std::size_t i = 0; i < levels; ++i) {
            document += i % 2 == 0 ? "<array>" : "<dict><key>k</key>";
        }
        document += "<integer>7</integer>";
        // Closing tags run from the innermost level outwards, and i - 1 is the index the level was
        // opened with. With three levels that gives array, dict, array.
        for (std::size_t i = levels; i > 0; --i) {
            document += (i - 1) % 2 == 0 ? "</array>" : "</dict>";
        }
        return plist(document);
    };
    // These two lines fix the limit from both sides: MAX_PLIST_DEPTH itself is still accepted and
    // one level more is not.
    EXPECT_TRUE(parse(nested(MAX_PLIST_DEPTH)).has_value());
    EXPECT_EQ(parse(nested(MAX_PLIST_DEPTH + 1)), std::nullopt);
    EXPECT_EQ(parse(nested(1'000'000)), std::nullopt);
}

TEST(UsbmuxParse, TagsAndTexts) {
    // tag looks for the next opening bracket, skipping spaces or text such as the x before it,
    // trims the name, and moves the view past the closing bracket. text then takes everything up
    // to the matching end tag and moves past that too.
    std::string_view rest = "  < dict >x<true/><key>k</key>tail";
    EXPECT_EQ(tag(rest), (Tag{"dict", false}));
    EXPECT_EQ(rest, "x<true/><key>k</key>tail");
    EXPECT_EQ(tag(rest), (Tag{"true", true}));
    EXPECT_EQ(tag(rest), (Tag{"key", false}));
    EXPECT_EQ(text(rest, "key"), "k");
    EXPECT_EQ(rest, "tail");
    EXPECT_EQ(tag(rest), std::nullopt);
    std::string_view unclosed = "<dict";
    EXPECT_EQ(tag(unclosed), std::nullopt);
    // An end tag without its closing bracket does not count as an end.
    std::string_view no_end = "abc</string";
    EXPECT_EQ(text(no_end, "string"), std::nullopt);
}

TEST(UsbmuxParse, GetFindsTheFirstEntryOfADict) {
    // The key A appears twice with different numbers, so the result shows which entry was taken.
    Value value = dict({{"A", integer(1)}, {"B", str("b")}, {"A", integer(2)}});
    ASSERT_NE(value.get("A"), nullptr);
    EXPECT_EQ(*value.get("A"), integer(1));
    EXPECT_EQ(*value.get("B"), str("b"));
    EXPECT_EQ(value.get("a"), nullptr);
    EXPECT_EQ(value.get("C"), nullptr);
    EXPECT_EQ(str("A").get("A"), nullptr);
    // The search does not go down into an array, even when a dict inside it has the key.
    EXPECT_EQ(Value{Value::Array{dict({{"A", integer(1)}})}}.get("A"), nullptr);
}

// --- the service's address -------------------------------------------------------

TEST(UsbmuxAddress, TheVariablesForms) {
    using Kind = ServiceAddress::Kind;
    struct Case {
        std::optional<std::string_view> variable;
        std::optional<ServiceAddress> address; // none: refused
    };
    // Unset and empty both mean the default socket. A TCP address keeps only its port, as the two
    // accepted host names both stand for this machine; other hosts are refused. The UNIX prefix is
    // case-sensitive and needs an absolute path, and ports run from 1 to 65535 in digits alone.
    const Case cases[] = {
        {std::nullopt, ServiceAddress{Kind::unix_path, "/var/run/usbmuxd", 0}},
        {"", ServiceAddress{Kind::unix_path, "/var/run/usbmuxd", 0}},
        {"UNIX:/tmp/mux.sock", ServiceAddress{Kind::unix_path, "/tmp/mux.sock", 0}},
        {"127.0.0.1:27015", ServiceAddress{Kind::tcp, "", 27015}},
        {"localhost:1", ServiceAddress{Kind::tcp, "", 1}},
        {"localhost:65535", ServiceAddress{Kind::tcp, "", 65535}},
        {"UNIX:", std::nullopt},
        {"UNIX:relative/mux", std::nullopt},
        {"unix:/tmp/mux.sock", std::nullopt},
        {"/var/run/usbmuxd", std::nullopt},
        {"192.168.1.20:27015", std::nullopt},
        {"0.0.0.0:27015", std::nullopt},
        {"[::1]:27015", std::nullopt},
        {"phone.example:27015", std::nullopt},
        {"localhost.example.com:27015", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:+80", std::nullopt},
        {"127.0.0.1:80x", std::nullopt},
        {" 127.0.0.1:80", std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.variable.value_or("(unset)")));
        auto got = service_address(each.variable);
        ASSERT_EQ(got.has_value(), each.address.has_value());
        if (got) {
            EXPECT_EQ(*got, *each.address);
        } else {
            // Taking the variable's value is valid on this branch because the one case without a
            // value is among the accepted ones.
            EXPECT_EQ(got.error(),
                      io_error(IoKind::invalid_input,
                               "USBMUXD_SOCKET_ADDRESS must be UNIX:/path, 127.0.0.1:port or "
                               "localhost:port, not \"" +
                                   std::string(*each.variable) + "\""));
        }
    }
}

// Sets USBMUXD_SOCKET_ADDRESS for one test; no other thread runs meanwhile.
class AddressVariable {
  public:
    explicit AddressVariable(const std::string& value) {
        ::setenv("USBMUXD_SOCKET_ADDRESS", value.c_str(), 1);
    }
    // The destructor also runs when an assertion leaves the block early, so the setting does not
    // leak into later tests.
    ~AddressVariable() { ::unsetenv("USBMUXD_SOCKET_ADDRESS"); }
};

// Accepts one connection and checks that it is the one `open` made.
void expect_opens(Listener& listener) {
    // Connecting before accepting works on one thread because the system queues the connection
    // until accept takes it.
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().message;
    auto accepted = listener.accept(Duration(2s));
    ASSERT_TRUE(accepted);
    // A byte written to one socket and read from the other proves that the two are ends of the
    // same connection.
    ASSERT_TRUE(opened->write_all(span_of("m")));
    std::uint8_t byte = 0;
    ASSERT_TRUE(accepted->set_read_timeout(Duration(2s)));
    ASSERT_TRUE(read_exact(*accepted, std::span(&byte, 1)));
    EXPECT_EQ(byte, 'm');
}

TEST(UsbmuxOpen, FollowsTheVariable) {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
    // path may be copied from it only afterwards.
    std::string folder_pattern =
        (std::filesystem::temp_directory_path() / "usbmux-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder_pattern.data()), nullptr);
    const std::filesystem::path folder = folder_pattern;
    {
        auto listener = Listener::unix_path((folder / "mux").string());
        ASSERT_TRUE(listener);
        AddressVariable variable("UNIX:" + listener->path());
        expect_opens(*listener);
    }
    {
        auto listener = Listener::tcp_loopback();
        ASSERT_TRUE(listener);
        // One listener serves both names in turn; each round's variable is gone before the next
        // one is set.
        for (std::string host : {"127.0.0.1", "localhost"}) {
            AddressVariable variable(host + ":" + std::to_string(listener->port()));
            expect_opens(*listener);
        }
    }
    {
        AddressVariable variable("10.0.0.1:27015");
        auto opened = open();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, IoKind::invalid_input);
        EXPECT_EQ(opened.error().message,
                  "USBMUXD_SOCKET_ADDRESS must be UNIX:/path, "
                  "127.0.0.1:port or localhost:port, not \"10.0.0.1:27015\"");
    }
    {
        // Nothing was created under this name, so the form is accepted and the failure comes from
        // the system, with its code kept in os_code.
        AddressVariable variable("UNIX:" + (folder / "nobody").string());
        auto opened = open();
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().os_code, ENOENT);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace camera_protocol::usbmux
