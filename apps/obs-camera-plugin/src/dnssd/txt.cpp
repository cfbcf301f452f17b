/*
 * Walks a TXT record's length-prefixed entries up to the first id key, whose value alone decides
 * the result.
 */
#include "dnssd/txt.hpp"

#include "camera_protocol/utf8.hpp"

#include <string_view>

namespace obs_camera_plugin::dnssd {
namespace {

bool is_id_key(std::string_view key) {
    return key.size() == 2 && (key[0] == 'i' || key[0] == 'I') && (key[1] == 'd' || key[1] == 'D');
}

} // namespace

std::optional<std::string> txt_id(std::span<const std::uint8_t> record) {
    std::size_t at = 0;
    while (at < record.size()) {
        const std::size_t length = record[at];
        ++at;
        // `at` never exceeds the size, so the subtraction cannot wrap: in a 3-byte record starting
        // with 5, 5 > 2 ends the walk.
        if (length > record.size() - at) {
            return std::nullopt;
        }
        const std::string_view entry(reinterpret_cast<const char*>(record.data() + at), length);
        at += length;
        const std::size_t equals = entry.find('=');
        const std::string_view key = entry.substr(0, equals);
        if (!is_id_key(key)) {
            continue;
        }
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : entry.substr(equals + 1);
        // A bare `id` without '=' arrives here as empty, and a later id entry is not tried.
        if (value.empty() || !camera_protocol::is_utf8(value)) {
            return std::nullopt;
        }
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace obs_camera_plugin::dnssd
