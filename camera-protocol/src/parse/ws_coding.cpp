/*
 * Holds the text side of the WebSocket handshake and of URLs: the accept key, base64, percent
 * coding, and the reading and checking of HTTP headers. The functions keep no state and can be
 * called in any order. Malformed input is mostly tolerated instead of reported: a bad escape stays
 * as it is and a header line without a colon is skipped, while check_headers returns an error.
 */
#include "camera_protocol/utf8.hpp"
#include "camera_protocol/ws.hpp"
#include "ws_text.hpp"

#include <openssl/evp.h>

namespace camera_protocol::ws {
namespace {

// Fixed by RFC 6455 for the accept key.
constexpr std::string_view ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Returns -1 for anything but a hex digit, which percent_decode uses to recognise a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

// Hashes the key as the text it arrived as, without decoding its base64 first. The 20-byte SHA-1
// digest becomes 28 characters, the last one '='.
std::string accept_key(std::string_view key) {
    std::string input(key);
    input.append(ACCEPT_GUID);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 cannot fail on a working library; should it, the empty key matches
    // no peer's, so the handshake fails instead of going on unverified.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    return base64(Bytes(digest, length));
}

std::string base64(Bytes bytes) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        std::uint32_t group = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        text.push_back(ALPHABET[(group >> 18) & 63]);
        text.push_back(ALPHABET[(group >> 12) & 63]);
        text.push_back(ALPHABET[(group >> 6) & 63]);
        text.push_back(ALPHABET[group & 63]);
    }
    std::size_t rest = bytes.size() - at;
    // One or two bytes are left over. The missing ones count as zero bits and their characters
    // become '=': "M" gives "TQ==" and "Ma" gives "TWE=".
    if (rest > 0) {
        std::uint32_t group = bytes[at] << 16;
        if (rest == 2) {
            group |= bytes[at + 1] << 8;
        }
        text.push_back(ALPHABET[(group >> 18) & 63]);
        text.push_back(ALPHABET[(group >> 12) & 63]);
        text.push_back(rest == 2 ? ALPHABET[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (is_unreserved(c)) {
            encoded.push_back(c);
        } else {
            // Made unsigned first, since a negative char would give an index outside HEX. Each
            // byte is escaped on its own, so a two-byte UTF-8 character becomes two escapes.
            auto byte = static_cast<std::uint8_t>(c);
            encoded.push_back('%');
            encoded.push_back(HEX[byte >> 4]);
            encoded.push_back(HEX[byte & 15]);
        }
    }
    return encoded;
}

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // An escape needs two hex digits after the '%'; otherwise the '%' is copied as it stands.
        // Decoded output is not scanned again, so "%2541" gives "%41".
        int high = at + 2 < text.size() && text[at] == '%' ? hex_value(text[at + 1]) : -1;
        int low = high >= 0 ? hex_value(text[at + 2]) : -1;
        if (low >= 0) {
            bytes.push_back(static_cast<char>(high * 16 + low));
            at += 2;
        } else {
            bytes.push_back(text[at]);
        }
    }
    // Done on the whole result, because one character's bytes may come from several escapes.
    return utf8_lossy(bytes);
}

// Accepts exactly 32 hex digits in lower case; upper-case ones are refused.
bool is_obs_id(std::string_view text) {
    if (text.size() != 32) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> header(std::string_view head, std::string_view name) {
    bool first_line = true;
    while (!head.empty()) {
        auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The request or status line is no header, even if it contains a colon.
        if (first_line) {
            first_line = false;
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // The first match wins. Only the first colon splits the line, so "Host: a:80" yields
        // "a:80".
        if (equals_ignoring_case(trim(line.substr(0, colon)), name)) {
            return std::string(trim(line.substr(colon + 1)));
        }
    }
    return std::nullopt;
}

// A CR or LF inside a name or value would end that header early and start another line, so either
// one is refused.
IoResult<void> check_headers(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (has_line_break(name) || has_line_break(value)) {
            return unexpected(io_error(IoKind::invalid_input, "a header holds a line break"));
        }
    }
    return {};
}

} // namespace camera_protocol::ws
