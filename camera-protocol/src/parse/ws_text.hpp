// Small text helpers for HTTP heads, private to the WebSocket sources.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace camera_protocol::ws {

// The span points at the same memory as the text and must not outlive it.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string_view trim(std::string_view text) {
    // front() and back() are undefined on an empty view, so emptiness is tested first. Text of
    // spaces alone comes back empty.
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

inline char ascii_lower(char c) {
    // Only A to Z change, 'A' (65) becoming 'a' (97). Other bytes, UTF-8 ones included, pass
    // through whatever the locale.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace camera_protocol::ws
