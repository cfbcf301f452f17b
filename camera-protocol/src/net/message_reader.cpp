#include "camera_protocol/message_reader.hpp"

#include "camera_protocol/ws.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <poll.h>

namespace camera_protocol::message_reader {
namespace {

// Frame lengths come from the peer and may be anything up to 2^64 - 1.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

enum class PollResult { ready, waited_out, failed };

PollResult wait_for_input(const Socket& stream, std::uint64_t wait_us, std::string& error) {
    pollfd waiting{stream.fd(), POLLIN, 0};
    int ready = ::poll(&waiting, 1, wait_ms(wait_us));
    if (ready > 0) {
        return PollResult::ready;
    }
    if (ready == 0 || errno == EINTR) {
        return PollResult::waited_out;
    }
    error = os_error(errno).message;
    return PollResult::failed;
}

} // namespace

Scan scan_message(std::span<const std::uint8_t> bytes, ScanProgress& progress) {
    std::uint64_t& offset = progress.offset;
    // Data payload collected so far, checked the way message assembly checks it,
    // so that whatever assembly would refuse as too long is refused here first.
    std::uint64_t& payload = progress.payload;
    while (true) {
        const bool first = offset == 0;
        if (bytes.size() - offset < 2) {
            return NeedMore{};
        }
        std::uint8_t head = bytes[offset];
        std::uint8_t second = bytes[offset + 1];
        std::uint64_t header = 2;
        std::uint64_t length = second & 0x7F;
        std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        bool masked = (second & 0x80) != 0;
        header += extended + (masked ? 4 : 0);
        if (bytes.size() - offset < header) {
            return NeedMore{};
        }
        if (extended > 0) {
            length = big_endian(bytes.subspan(offset + 2, extended));
        }
        std::uint64_t frame_end = saturating_add(saturating_add(offset, header), length);
        if (frame_end > MAX_MESSAGE_BYTES || length > MAX_PAYLOAD_BYTES - payload) {
            return TooLong{};
        }
        std::uint8_t opcode = head & 0x0F;
        bool control = (opcode & 0x08) != 0;
        if (control && (length > ws::MAX_CONTROL_PAYLOAD)) {
            return BadFrame{ws::CONTROL_FRAME_ERROR};
        }
        if (frame_end > bytes.size()) {
            return NeedMore{};
        }
        if ((head & 0x80) != 0 || control) {
            Complete complete{static_cast<std::size_t>(frame_end), std::nullopt, 0};
            // A lone continuation frame is left to assembly, which refuses it.
            if (first && !masked && opcode != ws::opcode::continuation) {
                complete.plain_opcode = opcode;
                complete.payload_offset = static_cast<std::size_t>(header);
            }
            return complete;
        }
        payload += length;
        offset = frame_end;
    }
}

int wait_ms(std::uint64_t wait_us) {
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
    assembled_ = std::move(assembled->payload);
    return MessageView{assembled->opcode, assembled_};
}

ReadOutcome Reader::next(Socket& stream, std::uint64_t wait_us) {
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
    if (auto taken = take()) {
        return std::move(*taken);
    }
    return NothingYet{};
}

} // namespace camera_protocol::message_reader
