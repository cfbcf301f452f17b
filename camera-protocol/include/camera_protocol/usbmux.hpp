// The client of Apple's USB multiplexer service: its framed XML
// property-list requests "Listen" and "Connect", its replies and events, and
// the small property-list reader they need. A multiplexer connection that a
// Connect succeeded on carries the phone's TCP stream unchanged, so from then
// on it is used like any other connection to the phone.
//
// The phones on a cable are followed by the loop in usbmux_follow.hpp.
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace camera_protocol::usbmux {

// The multiplexer's socket, the same path on macOS and Linux.
inline constexpr std::string_view SOCKET_PATH = "/var/run/usbmuxd";
// Points a client at another multiplexer: "UNIX:/path", or "host:port" with
// host 127.0.0.1 or localhost.
inline constexpr std::string_view ADDRESS_VARIABLE = "USBMUXD_SOCKET_ADDRESS";

// The port the phone's camera app takes connections on.
inline constexpr std::uint16_t CAMERA_PORT = 14320;

inline constexpr std::size_t HEADER_BYTES = 16;
// A reply or event may be at most this long, header included.
inline constexpr std::uint32_t MAX_MESSAGE_BYTES = 1'048'576;

// --- property-list values -----------------------------------------------------

struct Value {
    // One key and its value; a Dict keeps its entries in document order.
    struct Entry;
    using Dict = std::vector<Entry>;
    using Array = std::vector<Value>;
    using String = std::string;
    using Integer = std::uint64_t;
    // Any other element (boolean, data, date, real, ...); its content is not kept.
    struct Other {
        friend bool operator==(const Other&, const Other&) = default;
    };

    std::variant<Dict, Array, String, Integer, Other> data;

    // The value of the first entry with exactly this key, when this is a Dict.
    const Value* get(std::string_view key) const;

    const Dict* dict() const { return std::get_if<Dict>(&data); }
    const Array* array() const { return std::get_if<Array>(&data); }
    const String* string() const { return std::get_if<String>(&data); }
    const Integer* integer() const { return std::get_if<Integer>(&data); }

    friend bool operator==(const Value&, const Value&) = default;
};

// Defined after Value so that its value member has a complete type.
struct Value::Entry {
    std::string key;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// --- the property-list reader (no I/O) ----------------------------------------
//
// Each reader takes the text still to be read and moves it past what it read.

struct Tag {
    std::string name; // between "<" and ">", trimmed; "/dict" for a closing tag
    bool self_closing = false;
    friend bool operator==(const Tag&, const Tag&) = default;
};

// The next tag; nothing when no "<" or no ">" follows.
std::optional<Tag> tag(std::string_view& rest);
// The content up to the first closing tag of `name`, entities decoded; moves
// past the closing tag. Nothing when there is no such closing tag.
std::optional<std::string> text(std::string_view& rest, std::string_view name);
// Arrays and dictionaries nest at most this deep (the multiplexer's own
// documents need four levels); a deeper document is refused rather than read
// by ever deeper recursion.
constexpr std::size_t MAX_PLIST_DEPTH = 32;
// One value, starting at its opening tag.
std::optional<Value> value(std::string_view& rest);
// The value inside the first "<plist ...>" of a document.
std::optional<Value> parse(std::string_view document);

// --- requests -----------------------------------------------------------------

// The 16-byte header of a request whose payload has `payload_bytes` bytes:
// total length, version 1, type 8 (XML property list) and tag 1, each
// 32-bit little-endian.
std::array<std::uint8_t, HEADER_BYTES> header(std::uint32_t payload_bytes);
// A request's property list for `message_type` with `body` as its extra entries.
std::string payload(std::string_view message_type, std::string_view body);
// The entries of a Connect request; `port` is in host order and written with
// its two bytes swapped, as the multiplexer expects.
std::string connect_body(std::uint64_t device, std::uint16_t port);

// Writes header and payload with one write.
IoResult<void> request(Socket& connection, std::string_view message_type, std::string_view body);
// Reads one reply or event whole and parses it.
IoResult<Value> read(ByteReader& connection);
// Reads one reply and turns its "Number" into success or an error.
IoResult<void> result(ByteReader& connection);
// Asks the multiplexer to join this connection to `port` of the device.
IoResult<void> connect(Socket& connection, std::uint64_t device, std::uint16_t port);
// Joins a fresh multiplexer connection to the camera app of the device,
// waiting at most 5 s for the answer; the connection comes back without a
// read limit.
IoResult<Socket> reach_camera(Socket connection, std::uint64_t device);

// --- the service's address ----------------------------------------------------

struct ServiceAddress {
    enum class Kind { unix_path, tcp };
    Kind kind = Kind::unix_path;
    std::string path;       // unix_path
    std::uint16_t port = 0; // tcp: always on 127.0.0.1
    friend bool operator==(const ServiceAddress&, const ServiceAddress&) = default;
};

// Where the multiplexer is, from the value of USBMUXD_SOCKET_ADDRESS (none or
// empty: the standard socket). Any form other than "UNIX:/path",
// "127.0.0.1:port" or "localhost:port" is an invalid-input error.
IoResult<ServiceAddress> service_address(std::optional<std::string_view> variable);

// A new connection to the multiplexer, at the address USBMUXD_SOCKET_ADDRESS
// gives when this is called.
IoResult<Socket> open(const Cancelled& cancelled = {});

} // namespace camera_protocol::usbmux
