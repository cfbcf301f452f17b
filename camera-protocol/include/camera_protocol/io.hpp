// I/O errors and byte sources shared by the transport layers.
#pragma once

#include "camera_protocol/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace camera_protocol {

// What went wrong, as far as a caller decides anything on it.
enum class IoKind {
    invalid_input,
    invalid_data,
    timed_out,
    would_block, // a socket read or write timeout expired
    connection_refused,
    unexpected_end,
    os, // any other operating-system or resolver error
};

struct IoError {
    IoKind kind = IoKind::os;
    std::string message;
    int os_code = 0; // errno, when the operating system reported it

    friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T> using IoResult = Expected<T, IoError>;

// An invalid-data error with the given text.
IoError invalid(std::string text);
IoError io_error(IoKind kind, std::string text);
// An error from errno, with the system's text for it.
IoError os_error(int errno_value);

// Anything bytes can be read from: a socket, or a buffer already received.
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    // Reads at least one byte, or returns 0 at the end of the stream.
    virtual IoResult<std::size_t> read_some(std::span<std::uint8_t> into) = 0;
};

// Fills `into` completely; the end of the stream before that is an
// unexpected-end error "failed to fill whole buffer".
IoResult<void> read_exact(ByteReader& reader, std::span<std::uint8_t> into);

// Reads from bytes in memory.
class SliceReader final : public ByteReader {
  public:
    explicit SliceReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    IoResult<std::size_t> read_some(std::span<std::uint8_t> into) override;
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace camera_protocol
