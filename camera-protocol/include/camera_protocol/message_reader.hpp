// Reads whole WebSocket messages from a stream without ever blocking longer
// than the caller allows. Shared by the watch connections to Orvanta and by
// the direct service reading phones (TCP on Wi-Fi, Unix-domain on a cable).
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace camera_protocol::message_reader {

// The bytes of all frames of one message, headers included, may not exceed this.
constexpr std::uint64_t MAX_MESSAGE_BYTES = (8u << 20) + 1024;
// The assembled payload of one message may not exceed this.
constexpr std::size_t MAX_PAYLOAD_BYTES = 8u << 20;
// Free buffer space offered to each read.
constexpr std::size_t READ_SPACE = 64u << 10;
// No single wait lasts longer than this, so that callers look at their stop
// flags at least once a second.
constexpr int MAX_WAIT_MS = 1000;

// --- outcomes of Reader::next ---------------------------------------------------

// A complete message. The payload is a view into the reader and stays valid
// until the next call on that reader.
struct MessageView {
    std::uint8_t opcode = 0;
    std::span<const std::uint8_t> payload;
};
struct NothingYet {};
// The peer ended the stream.
struct Ended {};
// A message would exceed the limits; refused from its frame headers.
struct TooLong {};
// The frames do not form a message.
struct Malformed {
    IoError error;
};
struct IoFailure {
    std::string text;
};

using ReadOutcome = std::variant<MessageView, NothingYet, Ended, TooLong, Malformed, IoFailure>;

// --- frame scanning (pure) --------------------------------------------------------

// Not enough bytes yet to tell where the message ends.
struct NeedMore {};
// The message occupies the first `size` bytes.
struct Complete {
    std::size_t size = 0;
    // Set when the message is one unmasked frame that ends it: its payload is
    // the bytes from `payload_offset` to `size`, usable in place as they are.
    std::optional<std::uint8_t> plain_opcode;
    std::size_t payload_offset = 0;
};

// A frame header that breaks the protocol, refused before its payload arrives.
struct BadFrame {
    const char* reason;
};
using Scan = std::variant<NeedMore, Complete, TooLong, BadFrame>;

// How far a scan of the bytes of one message got, so that the next scan of
// the same bytes (with more after them) resumes there instead of reading the
// collected fragments' headers again.
struct ScanProgress {
    std::uint64_t offset = 0;  // where the next frame header starts
    std::uint64_t payload = 0; // data payload of the frames before it
};

// Finds the end of the first message in `bytes` from the frame headers alone.
// A message ends with a frame that has FIN set or is a control frame. Too long
// is reported as soon as a header announces more than the limits allow, before
// its payload has arrived; so is a control frame longer than 125 bytes.
// `progress` starts empty for each message and carries over between scans
// that return NeedMore.
Scan scan_message(std::span<const std::uint8_t> bytes, ScanProgress& progress);
inline Scan scan_message(std::span<const std::uint8_t> bytes) {
    ScanProgress progress;
    return scan_message(bytes, progress);
}

// The poll timeout for a wait: ceil(wait_us / 1000) ms, at most MAX_WAIT_MS.
int wait_ms(std::uint64_t wait_us);

// Whether `stream` has something to read (data, its end, or an error) within
// the wait; false when the wait passes or is interrupted.
Expected<bool, std::string> readable(const Socket& stream, std::uint64_t wait_us);

// The receive buffer of one connection. Bytes in [start, end) have been
// received but not yet returned as a message.
class Reader {
  public:
    // At most one poll and one read per call; callers loop.
    ReadOutcome next(Socket& stream, std::uint64_t wait_us);

    // The receive buffer's length: READ_SPACE beyond the largest message seen.
    std::size_t buffer_size() const { return buffer_.size(); }

  private:
    // Returns the message at the front of the buffer, if it is complete.
    std::optional<ReadOutcome> take();

    // Only grows.
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    // Masked or fragmented messages are assembled here.
    std::vector<std::uint8_t> assembled_;
    // The scan of the message at start_ so far.
    ScanProgress progress_;
};

} // namespace camera_protocol::message_reader
