// Requests to the multiplexer and its replies: 16-byte little-endian headers
// around XML property lists. They are sent on a socket in net/usbmux_connect.cpp.
#include "camera_protocol/usbmux.hpp"

#include "camera_protocol/utf8.hpp"

namespace camera_protocol::usbmux {
namespace {

constexpr std::uint32_t VERSION = 1;
constexpr std::uint32_t XML_PLIST = 8;
// The same tag goes into each header built here, and read() does not look at the tag of a reply,
// so replies are matched to requests by order alone.
constexpr std::uint32_t TAG = 1;

constexpr std::string_view PROLOGUE = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get_u32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

} // namespace

std::array<std::uint8_t, HEADER_BYTES> header(std::uint32_t payload_bytes) {
    std::array<std::uint8_t, HEADER_BYTES> bytes{};
    // The length field counts the header as well: a 100-byte payload is announced as 116.
    put_u32(bytes.data(), static_cast<std::uint32_t>(HEADER_BYTES) + payload_bytes);
    put_u32(bytes.data() + 4, VERSION);
    put_u32(bytes.data() + 8, XML_PLIST);
    put_u32(bytes.data() + 12, TAG);
    return bytes;
}

// Both arguments are inserted as they are, without escaping, so they must already be valid XML.
// The body lands inside the open dictionary and has to consist of whole key and value pairs.
std::string payload(std::string_view message_type, std::string_view body) {
    std::string text(PROLOGUE);
    text += "<plist version=\"1.0\"><dict><key>MessageType</key><string>";
    text += message_type;
    text += "</string>";
    text += body;
    text += "<key>ClientVersionString</key><string>Brannovale</string>"
            "<key>ProgName</key><string>Brannovale</string></dict></plist>\n";
    return text;
}

std::string connect_body(std::uint64_t device, std::uint16_t port) {
    // The multiplexer reads the port in network byte order as a
    // little-endian number.
    const auto swapped = static_cast<std::uint16_t>((port >> 8) | (port << 8));
    // Port 80 (0x0050) is therefore written as 20480 (0x5000).
    return "<key>DeviceID</key><integer>" + std::to_string(device) +
           "</integer><key>PortNumber</key><integer>" + std::to_string(swapped) + "</integer>";
}

// Takes one whole message off the connection. A refused length leaves the body unread, so the
// stream is then no longer at the start of a message; a body that is not UTF-8 or does not parse
// has been consumed in full.
IoResult<Value> read(ByteReader& connection) {
    std::array<std::uint8_t, HEADER_BYTES> head{};
    if (auto got = read_exact(connection, head); !got) {
        return unexpected(std::move(got).error());
    }
    const std::uint32_t length = get_u32(head.data());
    // The lower bound keeps the subtraction below from wrapping round, and the upper one limits
    // what a peer can make this allocate before a byte of the body has arrived.
    if (length < HEADER_BYTES || length > MAX_MESSAGE_BYTES) {
        return unexpected(invalid("Apple's USB service sent a bad message length"));
    }
    std::vector<std::uint8_t> body(length - HEADER_BYTES);
    if (auto got = read_exact(connection, body); !got) {
        return unexpected(std::move(got).error());
    }
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // Checked once for the whole body: the parser cuts only at ASCII characters, so the strings it
    // takes out are UTF-8 too.
    if (!is_utf8(text)) {
        return unexpected(invalid("the plist is not UTF-8"));
    }
    auto parsed = parse(text);
    if (!parsed) {
        return unexpected(invalid("Apple's USB service sent a plist this hub cannot read"));
    }
    return std::move(*parsed);
}

IoResult<void> result(ByteReader& connection) {
    auto reply = read(connection);
    if (!reply) {
        return unexpected(std::move(reply).error());
    }
    const Value* number = reply->get("Number");
    // get gives null both when the reply is not a dictionary and when it has no such key.
    if (number == nullptr || number->integer() == nullptr) {
        return unexpected(invalid("Apple's USB service sent no result"));
    }
    switch (*number->integer()) {
    case 0:
        return {};
    case 2:
        return unexpected(io_error(IoKind::os, "the phone is no longer attached"));
    case 3:
        return unexpected(
            io_error(IoKind::connection_refused, "nothing listens on that port on the phone"));
    default:
        return unexpected(io_error(IoKind::os, "Apple's USB service refused the request (" +
                                                   std::to_string(*number->integer()) + ")"));
    }
}

} // namespace camera_protocol::usbmux
