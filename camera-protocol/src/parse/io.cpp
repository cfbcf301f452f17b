/*
 * Builds the error values that parsing code returns and supplies two ways to take bytes in: a loop
 * that fills a whole buffer from a ByteReader, and a reader over bytes already in memory, which
 * reports its end as a read of zero bytes.
 */
#include "camera_protocol/io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace camera_protocol {

IoError invalid(std::string text) {
    return IoError{IoKind::invalid_data, std::move(text), 0};
}

IoError io_error(IoKind kind, std::string text) {
    return IoError{kind, std::move(text), 0};
}

IoError os_error(int errno_value) {
    std::string text = std::system_category().message(errno_value);
    IoKind kind = IoKind::os;
    // POSIX lets these two be the same number or different ones, so both are tested.
    if (errno_value == EAGAIN || errno_value == EWOULDBLOCK) {
        kind = IoKind::would_block;
    } else if (errno_value == ECONNREFUSED) {
        kind = IoKind::connection_refused;
    } else if (errno_value == ETIMEDOUT) {
        kind = IoKind::timed_out;
    }
    return IoError{kind, std::move(text), errno_value};
}

IoResult<void> read_exact(ByteReader& reader, std::span<std::uint8_t> into) {
    while (!into.empty()) {
        auto got = reader.read_some(into);
        if (!got) {
            return unexpected(std::move(got).error());
        }
        // Zero bytes for a non-empty request means the source has ended; without this check the
        // loop would never finish.
        if (*got == 0) {
            return unexpected(io_error(IoKind::unexpected_end, "failed to fill whole buffer"));
        }
        into = into.subspan(*got);
    }
    return {};
}

IoResult<std::size_t> SliceReader::read_some(std::span<std::uint8_t> into) {
    std::size_t count = std::min(into.size(), remaining());
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (count > 0) {
        std::memcpy(into.data(), bytes_.data() + position_, count);
    }
    position_ += count;
    return count;
}

} // namespace camera_protocol
