// The receive buffer of a connection and its waits on the socket; where a
// message ends is found by parse/message_scan.cpp.
#include "camera_protocol/message_reader.hpp"

#include "camera_protocol/ws.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>

namespace camera_protocol::message_reader {
namespace {

enum class PollResult { ready, waited_out, failed };

// A result above 0 also covers a hang-up or socket error; the read that follows reports which it
// was.
PollResult wait_for_input(const Socket& stream, std::uint64_t wait_us, std::string& error) {
    pollfd waiting{stream.fd(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, wait_ms(wait_us));
    if (ready > 0) {
        return PollResult::ready;
    }
    // An interrupted wait counts as waited out, so control returns to the caller instead of
    // starting the wait again.
    if (ready == 0 || errno == EINTR) {
        return PollResult::waited_out;
    }
    error = os_error(errno).message;
    return PollResult::failed;
}

} // namespace

int wait_ms(std::uint64_t wait_us) {
    // Rounded up, so 1,500 µs becomes 2 ms and 1 µs becomes 1 ms; rounding down would turn short
    // waits into polls that return at once.
    std::uint64_t ms = wait_us / 1000 + (wait_us % 1000 != 0 ? 1 : 0);
    return static_cast<int>(std::min<std::uint64_t>(ms, MAX_WAIT_MS));
}

Expected<bool, std::string> readable(const Socket& stream, std::uint64_t wait_us) {
    std::string error;
    switch (wait_for_input(stream, wait_us, error)) {
    case PollResult::ready:
        return true;
    case PollResult::waited_out:
        return false;
    case PollResult::failed:
        break;
    }
    return unexpected(std::move(error));
}

// Looks for one whole message between start_ and end_ without touching the socket, and gives
// nullopt when more bytes are needed. Only a message that is returned moves start_ forward.
std::optional<ReadOutcome> Reader::take() {
    std::span<const std::uint8_t> pending =
        std::span<const std::uint8_t>(buffer_).subspan(start_, end_ - start_);
    Scan scan = scan_message(pending, progress_);
    if (std::holds_alternative<TooLong>(scan)) {
        return TooLong{};
    }
    if (const auto* bad = std::get_if<BadFrame>(&scan)) {
        return Malformed{invalid(bad->reason)};
    }
    const auto* complete = std::get_if<Complete>(&scan);
    if (complete == nullptr) {
        return std::nullopt;
    }
    // progress_ carries the scan over from one call to the next, so it must be cleared before the
    // bytes of the following message are scanned.
    progress_ = {};
    std::span<const std::uint8_t> frames = pending.first(complete->size);
    if (complete->plain_opcode) {
        start_ += complete->size;
        return MessageView{*complete->plain_opcode, frames.subspan(complete->payload_offset)};
    }
    SliceReader slice(frames);
    auto assembled = ws::read_message(slice, MAX_PAYLOAD_BYTES);
    if (!assembled) {
        return Malformed{std::move(assembled).error()};
    }
    start_ += complete->size;
    // Kept in a member because the local result is gone once take returns.
    assembled_ = std::move(assembled->payload);
    return MessageView{assembled->opcode, assembled_};
}

ReadOutcome Reader::next(Socket& stream, std::uint64_t wait_us) {
    // One read can bring several messages. Those already buffered must be handed out first, since
    // poll knows nothing of bytes that have left the socket.
    if (auto taken = take()) {
        return std::move(*taken);
    }
    std::string error;
    switch (wait_for_input(stream, wait_us, error)) {
    case PollResult::ready:
        break;
    case PollResult::waited_out:
        return NothingYet{};
    case PollResult::failed:
        return IoFailure{std::move(error)};
    }
    // Unconsumed bytes move only here, just before a read, so a message taken
    // above never costs a move.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Leaves at least READ_SPACE bytes free after the unconsumed ones.
    if (buffer_.size() < end_ + READ_SPACE) {
        buffer_.resize(end_ + READ_SPACE);
    }
    auto got = stream.read_some(std::span(buffer_).subspan(end_));
    if (!got) {
        if (got.error().kind == IoKind::would_block || got.error().os_code == EINTR) {
            return NothingYet{};
        }
        return IoFailure{std::move(got).error().message};
    }
    if (*got == 0) {
        return Ended{};
    }
    end_ += *got;
    // At most one wait and one read happen per call; a message still incomplete gives NothingYet
    // and stays buffered for the next call.
    if (auto taken = take()) {
        return std::move(*taken);
    }
    return NothingYet{};
}

} // namespace camera_protocol::message_reader
