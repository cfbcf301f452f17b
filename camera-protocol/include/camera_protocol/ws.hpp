// The WebSocket layer shared by every connection of the system: client and
// server opening handshakes with the parties' identity headers, the frame
// reader and writer, and the coding helpers they need.
//
// Nothing here keeps state: each operation works on a stream the caller owns
// and blocks on the caller's thread within the given limits. `Socket` covers
// both TCP and Unix-domain streams, so the handshakes work on either.
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camera_protocol::ws {

// Extra handshake headers, written in this order.
using Headers = std::vector<std::pair<std::string, std::string>>;
using MaskKey = std::array<std::uint8_t, 4>;
using Bytes = std::span<const std::uint8_t>;

namespace opcode {
constexpr std::uint8_t continuation = 0;
constexpr std::uint8_t text = 1;
constexpr std::uint8_t binary = 2;
constexpr std::uint8_t close = 8;
constexpr std::uint8_t ping = 9;
constexpr std::uint8_t pong = 10;
} // namespace opcode

// A control frame (close, ping, pong) carries at most this much; a longer one
// is a protocol error with this text.
constexpr std::uint64_t MAX_CONTROL_PAYLOAD = 125;
constexpr const char* CONTROL_FRAME_ERROR = "a control frame longer than 125 bytes";

// A handshake head (request or response, blank line included) may not grow
// past this many bytes before its end is seen.
constexpr std::size_t MAX_HEAD_BYTES = 8192;

// A camera, as it names itself in its request.
struct CameraIdentity {
    std::string name; // percent-decoded
    std::string id;   // as received
    friend bool operator==(const CameraIdentity&, const CameraIdentity&) = default;
};

// The OBS plug-in acting as a hub, as it names itself in its response.
struct ObsIdentity {
    std::string name; // percent-decoded
    std::string id;   // 32 lowercase hexadecimal characters
    friend bool operator==(const ObsIdentity&, const ObsIdentity&) = default;
};

// Whoever answered a client's handshake: Orvanta names itself with name and
// id (as received), the OBS plug-in with `obs`.
struct HubIdentity {
    std::optional<std::string> name;
    std::optional<std::string> id;
    std::optional<ObsIdentity> obs;
    friend bool operator==(const HubIdentity&, const HubIdentity&) = default;
};

// A client's opening request, as the server side reads it.
struct Request {
    std::string path;
    std::string key; // Sec-WebSocket-Key, unchecked
    std::optional<CameraIdentity> camera;
    friend bool operator==(const Request&, const Request&) = default;
};

// A client stream after a successful handshake.
struct Connection {
    Socket socket;
    HubIdentity hub;
};

// "ws://host:port/path" taken apart; the path keeps any query.
struct HubAddress {
    std::string authority;
    std::string path;
    friend bool operator==(const HubAddress&, const HubAddress&) = default;
};

struct Message {
    std::uint8_t opcode = 0; // 0-15
    std::vector<std::uint8_t> payload;
    friend bool operator==(const Message&, const Message&) = default;
};

// --- client -----------------------------------------------------------------

// Fails with "the hub address must start with ws://" unless `url` starts so.
IoResult<HubAddress> split_url(std::string_view url);

// Called with the connection's socket as soon as it is made, before the
// connection is asked for and before the handshake, so that another thread
// can end either wait (e.g. by shutting a duplicate descriptor down).
using SocketMadeFn = std::function<void(const Socket&)>;

// Opens a TCP connection to `url` and runs `handshake` on it; `made`, when
// given, is told the socket first.
IoResult<Connection> connect(std::string_view url, Duration timeout, std::uint64_t nonce,
                             const Headers& headers, const SocketMadeFn& made = {});

// The client handshake over a connected stream. Leaves the write timeout at
// `timeout` and the read timeout cleared. The stream is closed on failure.
IoResult<Connection> handshake(Socket socket, std::string_view host, std::string_view path,
                               Duration timeout, std::uint64_t nonce, const Headers& headers);

// The Sec-WebSocket-Key a client sends for `nonce`.
std::string client_key(std::uint64_t nonce);

// Checks a server's response head (raw bytes, blank line included) for the
// request that sent `key`, and reads the identity it gives.
IoResult<HubIdentity> parse_response(std::string_view head, std::string_view key);

// --- server -----------------------------------------------------------------

// Reads and checks a client's opening request within `timeout`; clears the
// read timeout when the head has been read.
IoResult<Request> read_request(Socket& socket, Duration timeout);

// Checks a request head (raw bytes, blank line included).
IoResult<Request> parse_request(std::string_view head);

// Writes the 101 response for `request` with the given extra headers. The
// write timeout is the caller's.
IoResult<void> accept(Socket& socket, const Request& request, const Headers& headers);

// --- heads ------------------------------------------------------------------

// Reads a head one byte at a time up to and including its blank line, so that
// no byte behind it is consumed. Fails with timed out "the handshake took too
// long" at `deadline`, and with invalid data `too_long` past MAX_HEAD_BYTES.
IoResult<std::string> read_head(Socket& socket, std::chrono::steady_clock::time_point deadline,
                                std::string_view too_long);

// --- frames -----------------------------------------------------------------

// Reads frames until a message is complete, or a control frame arrives.
// No message may exceed `limit` payload bytes.
IoResult<Message> read_message(ByteReader& reader, std::size_t limit);

// Builds one unfragmented frame in `out` (cleared first) whose payload is the
// concatenation of `parts`, masked when `mask` is given.
void encode_message(std::uint8_t opcode, std::span<const Bytes> parts,
                    const std::optional<MaskKey>& mask, std::vector<std::uint8_t>& out);

// Writes one unfragmented message with a single write, built in the caller's
// reusable `scratch` buffer. Clients mask; the OBS plug-in as a hub does not.
IoResult<void> write_message(Socket& socket, std::uint8_t opcode, std::span<const Bytes> parts,
                             const std::optional<MaskKey>& mask,
                             std::vector<std::uint8_t>& scratch);

// --- coding -----------------------------------------------------------------

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key (28 characters).
std::string accept_key(std::string_view key);
// Standard alphabet, padded, no line breaks.
std::string base64(Bytes bytes);
// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX".
std::string percent_encode(std::string_view text);
// "%XX" (either case) becomes that byte, anything else is kept; the result is
// decoded as UTF-8 with replacement.
std::string percent_decode(std::string_view text);
// Exactly 32 characters, each 0-9 or a-f.
bool is_obs_id(std::string_view text);
// The value of the first header line named `name` (ASCII case ignored),
// trimmed; the head's first line is not a header.
std::optional<std::string> header(std::string_view head, std::string_view name);
// Fails with invalid input "a header holds a line break" when a name or value
// holds CR or LF.
IoResult<void> check_headers(const Headers& headers);

} // namespace camera_protocol::ws
