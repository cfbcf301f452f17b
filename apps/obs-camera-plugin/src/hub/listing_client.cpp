// The listing request: one plain HTTP/1.1 GET to Orvanta, read to the end.
#include "hub/listing_client.hpp"

#include "camera_protocol/socket.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace obs_camera_plugin::hub {
namespace {

using camera_protocol::Duration;
using camera_protocol::Socket;
using camera_protocol::unexpected;
using Clock = std::chrono::steady_clock;

constexpr Duration CONNECT_TIMEOUT = std::chrono::milliseconds(500);
constexpr Duration READ_TIMEOUT = std::chrono::seconds(1);
// The request fits in the socket's buffer; the limit only keeps a peer that
// reads nothing from holding a long key or meet id's write forever.
constexpr Duration WRITE_TIMEOUT = std::chrono::seconds(1);
// The properties view asks for the listing on OBS's user-interface thread,
// which must not hang there: an answer that keeps trickling in would pass
// every per-read timeout, and an endless one would grow without limit. A real
// listing is a few kilobytes sent at once, so these bounds only cut answers
// that are broken anyway.
constexpr std::size_t MAX_ANSWER_BYTES = 1 << 20;
constexpr Duration MAX_ANSWER_TIME = std::chrono::seconds(2);
// How often a caller that may give up is asked while the answer is awaited.
constexpr Duration CANCEL_CHECK = std::chrono::milliseconds(20);
constexpr std::string_view GIVEN_UP = "the request was given up";

std::string not_answering(std::string_view why) {
    return "Orvanta is not answering: " + std::string(why);
}

QueryPairs listing_query(const Target& target, bool has_key) {
    if (!target.meet.empty() && !target.day.empty() && !target.platform.empty()) {
        return {{"meetId", target.meet}, {"dayId", target.day}, {"platformId", target.platform}};
    }
    if (!target.meet.empty() && has_key) {
        return {{"meetId", target.meet}};
    }
    return {};
}

// Reads until the peer closes, within MAX_ANSWER_BYTES and MAX_ANSWER_TIME,
// with at most READ_TIMEOUT between two reads that bring something.
Result<std::string> read_answer(Socket& socket, const camera_protocol::Cancelled& cancelled) {
    const Clock::time_point deadline = Clock::now() + MAX_ANSWER_TIME;
    Clock::time_point last_bytes = Clock::now();
    std::string answer;
    std::array<std::uint8_t, 16 * 1024> chunk;
    while (true) {
        if (cancelled && cancelled()) {
            return unexpected(not_answering(GIVEN_UP));
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return unexpected(not_answering("the answer took too long"));
        }
        auto left =
            std::chrono::ceil<Duration>(std::min(deadline, last_bytes + READ_TIMEOUT) - now);
        // A caller that may give up is asked between shorter reads.
        if (cancelled) {
            left = std::min(left, CANCEL_CHECK);
        }
        if (auto set = socket.set_read_timeout(std::max(left, Duration(1))); !set) {
            return unexpected(not_answering(set.error().message));
        }
        auto got = socket.read_some(chunk);
        if (!got) {
            if (got.error().kind != camera_protocol::IoKind::would_block) {
                return unexpected(not_answering(got.error().message));
            }
            if (Clock::now() >= deadline) {
                return unexpected(not_answering("the answer took too long"));
            }
            if (Clock::now() >= last_bytes + READ_TIMEOUT) {
                return unexpected(not_answering(got.error().message));
            }
            continue;
        }
        if (*got == 0) {
            return answer;
        }
        if (answer.size() + *got > MAX_ANSWER_BYTES) {
            return unexpected(std::string("Orvanta's answer is too long"));
        }
        answer.append(reinterpret_cast<const char*>(chunk.data()), *got);
        last_bytes = Clock::now();
    }
}

} // namespace

Result<Listing> fetch_listing(const Target& target, const camera_protocol::Cancelled& cancelled) {
    auto found = target.authority();
    if (!found) {
        return unexpected(std::move(found).error());
    }
    const std::string& authority = *found;
    auto header = target.key_header();
    if (!header) {
        return unexpected(std::move(header).error());
    }

    // A host name whose lookup hangs must not hang the window thread either.
    auto addresses = camera_protocol::resolve(authority, MAX_ANSWER_TIME, cancelled);
    if (!addresses) {
        return unexpected(not_answering(addresses.error().message));
    }
    if (addresses->empty()) {
        return unexpected(not_answering(authority + " did not resolve"));
    }
    auto connected = Socket::connect_tcp(addresses->front(), CONNECT_TIMEOUT, cancelled);
    if (!connected) {
        return unexpected(not_answering(connected.error().message));
    }
    Socket socket = std::move(connected).value();

    std::string request = "GET ";
    request += LISTING_PATH;
    request += encode_query(listing_query(target, header->has_value()));
    request += " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (const std::optional<Header>& key = *header) {
        request += key->name + ": " + key->value + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(request.data()),
                                        request.size());
    if (auto limited = socket.set_write_timeout(WRITE_TIMEOUT); !limited) {
        return unexpected(not_answering(limited.error().message));
    }
    if (auto sent = socket.write_all(bytes); !sent) {
        return unexpected(not_answering(sent.error().message));
    }

    auto answer = read_answer(socket, cancelled);
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    return parse_listing_answer(*answer);
}

} // namespace obs_camera_plugin::hub
