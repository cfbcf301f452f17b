#include "hub/target.hpp"

#include "base/code_points.hpp"

#include <cstdio>

namespace obs_camera_plugin::hub {
namespace {

using camera_protocol::unexpected;

constexpr std::string_view HTTP_SCHEME = "http://";

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Tests whole code points, not bytes, so that a character such as U+00A0 is seen as one value.
// Stops at the first match; an empty text has none.
template <class Test> bool any_character(std::string_view text, Test test) {
    for (std::size_t at = 0; at < text.size();) {
        CodePoint c = code_point_at(text, at);
        if (test(c.value)) {
            return true;
        }
        at += c.length;
    }
    return false;
}

// The text in double quotes with quotes, backslashes and control characters
// escaped, so that an error shows exactly what was typed, invisible
// characters included.
std::string escaped_in_quotes(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        CodePoint c = code_point_at(text, at);
        at += c.length;
        switch (c.value) {
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\t':
            out += "\\t";
            break;
        case U'\r':
            out += "\\r";
            break;
        default:
            if (is_control(c.value)) {
                char escape[16];
                std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c.value));
                out += escape;
            } else {
                append_utf8(out, c.value);
            }
        }
    }
    out += '"';
    return out;
}

bool is_unreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

// Whether a host[:port] names a port: after the closing bracket of an IPv6
// host, anywhere in any other host. An empty port counts as none.
bool has_port(std::string_view authority) {
    // In "[::1]:1432" the search starts at the bracket, index 4, and finds the colon at 5.
    // Starting at 0 would take a colon inside the address for the port's.
    std::size_t host_end = authority.starts_with('[') ? authority.find(']') : 0;
    if (host_end == std::string_view::npos) {
        return true; // not an address at all: the resolver's error says so
    }
    std::size_t colon = authority.find(':', host_end);
    return colon != std::string_view::npos && colon + 1 < authority.size();
}

std::string address(std::string_view authority, std::string_view path, const QueryPairs& pairs) {
    std::string url = "ws://";
    url += authority;
    url += path;
    url += encode_query(pairs);
    return url;
}

} // namespace

std::string encode_query(const QueryPairs& pairs) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // The first pair finds the query empty and gets '?', later ones '&'. A space, byte 0x20,
    // becomes %20.
    std::string query;
    for (const auto& [key, value] : pairs) {
        query += query.empty() ? '?' : '&';
        query += key;
        query += '=';
        // The bytes must be unsigned: a negative char would index outside the hex table after the
        // shift.
        for (unsigned char byte : value) {
            if (is_unreserved(byte)) {
                query += static_cast<char>(byte);
            } else {
                query += '%';
                query += hex[byte >> 4];
                query += hex[byte & 0x0F];
            }
        }
    }
    return query;
}

Result<std::string> Target::authority() const {
    if (hub.empty()) {
        return std::string(DEFAULT_AUTHORITY);
    }
    if (hub.starts_with(HTTP_SCHEME)) {
        std::string_view base = hub;
        if (base.size() > HTTP_SCHEME.size() && base.ends_with('/')) {
            base.remove_suffix(1);
        }
        std::string_view rest = base.substr(HTTP_SCHEME.size());
        // What follows the scheme must be a bare host and port; a path, white space or a control
        // character would end up inside the request's Host line and the watch address.
        bool plain =
            !rest.empty() && rest.find('/') == std::string_view::npos &&
            !any_character(rest, [](char32_t c) { return is_white_space(c) || is_control(c); });
        if (plain && !has_port(rest)) {
            std::string host(rest.substr(0, rest.find_last_not_of(':') + 1));
            return unexpected("the hub " + escaped_in_quotes(hub) +
                              " has no port: write it as http://" + host + ":" +
                              std::string(DEFAULT_PORT));
        }
        if (plain) {
            return std::string(rest);
        }
    }
    return unexpected("the hub " + escaped_in_quotes(hub) +
                      " is not a base URL such as http://192.168.1.20:1432");
}

Result<std::optional<Header>> Target::key_header() const {
    if (key.empty()) {
        return std::optional<Header>();
    }
    // The value is written into an HTTP header, where a line break would end the line and start
    // another one.
    if (any_character(key, is_control)) {
        return unexpected(std::string("the camera key holds a line break"));
    }
    return std::optional<Header>(Header{std::string(KEY_HEADER_NAME), key});
}

Result<std::string> Target::watch_url(bool sound) const {
    QueryPairs pairs;
    // A role takes precedence over a camera, and it is only meaningful within a meet, day and
    // platform, so all three must be set.
    if (!role.empty()) {
        if (meet.empty() || day.empty() || platform.empty()) {
            return unexpected(std::string("the role has no meet, Day, and Platform"));
        }
        pairs = {{"meetId", meet}, {"dayId", day}, {"platformId", platform}, {"role", role}};
    } else {
        if (camera.empty()) {
            return unexpected(std::string("no camera chosen"));
        }
        pairs = {{"camera", camera}};
        // The meet accompanies a camera only when there is a key, the same condition under which
        // listing_query() sends a meet without day and platform.
        if (!key.empty() && !meet.empty()) {
            pairs.emplace_back("meetId", meet);
        }
    }
    if (sound) {
        pairs.emplace_back("sound", "1");
    }
    auto found = authority();
    if (!found) {
        return found;
    }
    return address(*found, WATCH_PATH, pairs);
}

// Needs no day, role or camera, and always asks for speed 1.
Result<std::string> Target::replay_url() const {
    if (meet.empty() || platform.empty()) {
        return unexpected(std::string("no meet and Platform"));
    }
    auto found = authority();
    if (!found) {
        return found;
    }
    return address(*found, REPLAY_WATCH_PATH,
                   {{"meetId", meet}, {"platformId", platform}, {"speed", "1"}});
}

} // namespace obs_camera_plugin::hub
