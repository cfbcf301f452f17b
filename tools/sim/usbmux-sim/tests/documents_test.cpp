// What usbmux-sim sends, read back with the plug-in's multiplexer client.
#include "bus.hpp"
#include "framing.hpp"
#include "plist_text.hpp"
#include "request.hpp"

#include "camera_protocol/usbmux.hpp"

#include <gtest/gtest.h>

namespace usbmux_sim {
namespace {

namespace usbmux = camera_protocol::usbmux;
using usbmux::Value;

Value string(std::string text) {
    return Value{Value::String(std::move(text))};
}
Value integer(std::uint64_t number) {
    return Value{Value::Integer(number)};
}
Value dict(Value::Dict entries) {
    return Value{std::move(entries)};
}

TEST(UsbmuxSimDocuments, RepliesAndEventsReadAsTheClientExpects) {
    struct Case {
        std::string document;
        Value expected;
    };
    const Case cases[] = {
        {result_document(RESULT_OK),
         dict({{"MessageType", string("Result")}, {"Number", integer(0)}})},
        {result_document(RESULT_REFUSED),
         dict({{"MessageType", string("Result")}, {"Number", integer(3)}})},
        {event_document({Event::Kind::attached, 7, "SIM-7", "USB"}),
         dict({{"DeviceID", integer(7)},
               {"MessageType", string("Attached")},
               {"Properties", dict({{"ConnectionType", string("USB")},
                                    {"DeviceID", integer(7)},
                                    {"SerialNumber", string("SIM-7")}})}})},
        {event_document({Event::Kind::attached, 4294967295, "A&B <C>", "Network"}),
         dict({{"DeviceID", integer(4294967295)},
               {"MessageType", string("Attached")},
               {"Properties", dict({{"ConnectionType", string("Network")},
                                    {"DeviceID", integer(4294967295)},
                                    {"SerialNumber", string("A&B <C>")}})}})},
        {event_document({Event::Kind::detached, 12, {}, {}}),
         dict({{"DeviceID", integer(12)}, {"MessageType", string("Detached")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        EXPECT_TRUE(
            c.document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
        EXPECT_EQ(usbmux::parse(c.document), c.expected);
    }
}

TEST(UsbmuxSimDocuments, FramedWithTheClientsHeader) {
    const std::string document = result_document(RESULT_OK);
    auto bytes = framed(document);
    ASSERT_EQ(bytes.size(), 16 + document.size());
    const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
    const std::uint8_t header[16] = {static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8),
                                     0,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     8,
                                     0,
                                     0,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), bytes.begin()));
    EXPECT_EQ(std::string(bytes.begin() + 16, bytes.end()), document);

    camera_protocol::SliceReader reader(bytes);
    auto read = usbmux::read(reader);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read->get("Number"), integer(0));
}

TEST(UsbmuxSimRequests, TheClientsRequestsAreUnderstood) {
    struct Case {
        std::string payload;
        std::optional<std::string> type;
        std::optional<std::uint64_t> device;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {usbmux::payload("Listen", ""), "Listen", std::nullopt, std::nullopt},
        {usbmux::payload("Connect", usbmux::connect_body(7, 14320)), "Connect", 7, 14320},
        {usbmux::payload("Connect", usbmux::connect_body(4294967295, 80)), "Connect", 4294967295,
         80},
        {usbmux::payload("Connect", "<key>DeviceID</key><string>7</string>"), "Connect",
         std::nullopt, std::nullopt},
        {"<plist version=\"1.0\"><dict><key>ProgName</key><string>x</string></dict></plist>",
         std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        auto plist = usbmux::parse(c.payload);
        ASSERT_TRUE(plist);
        auto request = request_from(*plist);
        ASSERT_EQ(request.has_value(), c.type.has_value());
        if (!request) {
            continue;
        }
        EXPECT_EQ(request->type, *c.type);
        EXPECT_EQ(request->device, c.device);
        EXPECT_EQ(request->port ? connect_port(*request->port) : std::nullopt, c.port);
    }
}

TEST(UsbmuxSimRequests, PortsArriveWithTheirBytesSwapped) {
    EXPECT_EQ(connect_port(61495), 14320);
    EXPECT_EQ(connect_port(14320), 61495);
    EXPECT_EQ(connect_port(0xFFFF), 0xFFFF);
    EXPECT_EQ(connect_port(0x10000), std::nullopt);
}

} // namespace
} // namespace usbmux_sim
