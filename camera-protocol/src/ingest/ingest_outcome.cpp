/*
 * Puts into words why a connection finished, either from the payload of a close message or from
 * the outcome of a read.
 */
#include "camera_protocol/ingest.hpp"
#include "camera_protocol/peer_text.hpp"

#include "camera_protocol/utf8.hpp"

#include <string_view>

namespace camera_protocol::ingest {

std::optional<std::string> closed(std::span<const std::uint8_t> payload) {
    // Two bytes of code come first; a reason needs at least one more.
    if (payload.size() < 3) {
        return std::nullopt;
    }
    // A payload of 3 bytes leaves a reason of 1 byte. The text is the peer's own, so it goes
    // through one_line_peer_text first.
    const auto reason = payload.subspan(2);
    return one_line_peer_text(
        std::string_view(reinterpret_cast<const char*>(reason.data()), reason.size()));
}

std::optional<std::string> unread(const message_reader::ReadOutcome& outcome) {
    if (std::holds_alternative<message_reader::Ended>(outcome)) {
        return "the phone ended the connection";
    }
    if (const auto* failure = std::get_if<message_reader::IoFailure>(&outcome)) {
        return "the connection was lost: " + failure->text;
    }
    if (std::holds_alternative<message_reader::TooLong>(outcome)) {
        return "the phone sent a message too long";
    }
    if (const auto* malformed = std::get_if<message_reader::Malformed>(&outcome)) {
        return "the phone sent a bad message: " + malformed->error.message;
    }
    // The other outcomes, such as a message or NothingYet, do not end the connection, so there is
    // nothing to say.
    return std::nullopt;
}

} // namespace camera_protocol::ingest
