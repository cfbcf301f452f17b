/*
 * Finds the system bus address and reduces it to a socket path that can be connected to directly.
 * The two public functions are independent: one picks the address text, the other parses any such
 * text, decoding escapes through the local helpers. Nothing is kept between calls, and input that
 * does not parse yields none instead of a partial path.
 */
#include "dnssd/bus_address.hpp"

#include <cstdlib>

namespace obs_camera_plugin::dnssd {
namespace {

constexpr std::string_view STANDARD_ADDRESS = "unix:path=/var/run/dbus/system_bus_socket";
constexpr std::string_view UNIX_PREFIX = "unix:";
constexpr std::string_view PATH_KEY = "path=";

std::optional<int> hex_digit(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return std::nullopt;
}

std::optional<std::string> unescaped(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        // Both digits must lie inside the value: "%4" at the end is refused, while "%2F" becomes 2
        // * 16 + 15 = 47, a slash.
        if (i + 2 >= value.size()) {
            return std::nullopt;
        }
        const auto high = hex_digit(value[i + 1]);
        const auto low = hex_digit(value[i + 2]);
        if (!high || !low) {
            return std::nullopt;
        }
        text += static_cast<char>(*high * 16 + *low);
        i += 2;
    }
    return text;
}

} // namespace

std::string system_bus_address() {
    const char* set = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return set && *set ? std::string(set) : std::string(STANDARD_ADDRESS);
}

std::optional<std::string> bus_socket_path(std::string_view address) {
    // Without a ';' find gives npos, and substr then takes the whole address.
    std::string_view entry = address.substr(0, address.find(';'));
    if (!entry.starts_with(UNIX_PREFIX)) {
        return std::nullopt;
    }
    entry.remove_prefix(UNIX_PREFIX.size());
    while (!entry.empty()) {
        const auto comma = entry.find(',');
        const std::string_view key_value = entry.substr(0, comma);
        if (key_value.starts_with(PATH_KEY)) {
            auto path = unescaped(key_value.substr(PATH_KEY.size()));
            // Checked after decoding, since "%00" becomes a NUL only then, and a C string path
            // would end there.
            if (!path || path->empty() || path->find('\0') != std::string::npos) {
                return std::nullopt;
            }
            return path;
        }
        entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
    }
    return std::nullopt;
}

} // namespace obs_camera_plugin::dnssd
