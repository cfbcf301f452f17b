// The property-list reader: just enough XML for the multiplexer's replies and
// events. It never fails other than by giving nothing, whatever it is fed.
#include "camera_protocol/usbmux.hpp"

#include <charconv>
#include <utility>

namespace camera_protocol::usbmux {
namespace {

constexpr std::string_view WHITE_SPACE = " \t\r\n\f\v";

// Text of nothing but white space gives an empty view.
std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

// The five entities in one pass from left to right: what a replacement
// gives is never read again, so "&amp;lt;" stays "&lt;". The time grows with
// the length of the text (replacing entities in place moved the rest of the
// text once per entity).
std::string decoded(std::string_view raw) {
    constexpr std::pair<std::string_view, char> ENTITIES[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string text;
    text.reserve(raw.size());
    while (!raw.empty()) {
        auto at = raw.find('&');
        // Without a further '&' the position is npos, and substr then takes all that is left.
        text.append(raw.substr(0, at));
        if (at == std::string_view::npos) {
            break;
        }
        raw.remove_prefix(at);
        // Used when no entity matches: the '&' is copied by itself and the scan goes on behind it,
        // so "&#65;" or a bare "&" comes through unchanged. At least one byte is taken each time,
        // which is what ends the loop.
        std::size_t taken = 1;
        char c = '&';
        for (const auto& [entity, character] : ENTITIES) {
            if (raw.starts_with(entity)) {
                taken = entity.size();
                c = character;
                break;
            }
        }
        text.push_back(c);
        raw.remove_prefix(taken);
    }
    return text;
}

// Declared ahead because it and the two container readers below call each other.
std::optional<Value> value_at(std::string_view& rest, std::size_t depth);

// Starts just behind the opening tag and reads a key, then its value, until the closing tag.
// Duplicate keys are all kept, in document order.
std::optional<Value> dict_after_tag(std::string_view& rest, std::size_t depth) {
    Value::Dict entries;
    while (true) {
        auto next = tag(rest);
        // This also refuses an empty "<key/>" rather than reading it as an empty key.
        if (!next || next->self_closing) {
            return std::nullopt;
        }
        if (next->name == "/dict") {
            return Value{std::move(entries)};
        }
        if (next->name != "key") {
            return std::nullopt;
        }
        auto key = text(rest, "key");
        if (!key) {
            return std::nullopt;
        }
        auto entry = value_at(rest, depth);
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back({std::move(*key), std::move(*entry)});
    }
}

std::optional<Value> array_after_tag(std::string_view& rest, std::size_t depth) {
    Value::Array items;
    while (true) {
        // The tag is read from a copy, because if it opens an item, value_at has to read that same
        // tag again from `rest`.
        std::string_view ahead = rest;
        auto next = tag(ahead);
        if (!next) {
            return std::nullopt;
        }
        if (next->name == "/array" && !next->self_closing) {
            rest = ahead;
            return Value{std::move(items)};
        }
        auto item = value_at(rest, depth);
        if (!item) {
            return std::nullopt;
        }
        items.push_back(std::move(*item));
    }
}

// The whole trimmed text has to be one number in range: " 42 " gives 42, while "42x", "+42" and an
// empty text give nothing.
std::optional<Value> integer_text(std::string_view content) {
    std::string_view digits = trimmed(content);
    Value::Integer number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // Set in place: GCC's sanitizer builds misread a Value built from the
    // number as reading an uninitialised vector of the variant.
    Value value;
    value.data.emplace<Value::Integer>(number);
    return value;
}

} // namespace

// Searches in document order, so the first of duplicate keys wins. The pointer leads into this
// value and must not outlive it or a change to its entries.
const Value* Value::get(std::string_view key) const {
    const Dict* entries = dict();
    if (entries == nullptr) {
        return nullptr;
    }
    for (const auto& [name, entry] : *entries) {
        if (name == key) {
            return &entry;
        }
    }
    return nullptr;
}

// Skips whatever stands before the next '<'. A closing tag keeps its slash in the name, as in
// "/dict", and attributes stay part of the name too. `rest` moves only when a tag is found.
std::optional<Tag> tag(std::string_view& rest) {
    auto open = rest.find('<');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    auto close = rest.find('>', open);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view inside = rest.substr(open + 1, close - open - 1);
    Tag found;
    if (!inside.empty() && inside.back() == '/') {
        found.self_closing = true;
        // The slash goes before the trimming, so "<dict />" gives the name "dict".
        inside.remove_suffix(1);
    }
    found.name = std::string(trimmed(inside));
    rest.remove_prefix(close + 1);
    return found;
}

// Takes everything up to the first exact closing tag as content, without looking for elements
// nested in it. `rest` stays where it was when there is no such tag.
std::optional<std::string> text(std::string_view& rest, std::string_view name) {
    std::string closing = "</" + std::string(name) + ">";
    auto at = rest.find(closing);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string content = decoded(rest.substr(0, at));
    rest.remove_prefix(at + closing.size());
    return content;
}

std::optional<Value> value(std::string_view& rest) {
    return value_at(rest, 0);
}

namespace {

// `depth`: the arrays and dictionaries this value is inside.
std::optional<Value> value_at(std::string_view& rest, std::size_t depth) {
    // Once this tag is read `rest` has moved, even if the value then turns out bad, so a caller
    // cannot try again from the same place.
    auto opening = tag(rest);
    if (!opening) {
        return std::nullopt;
    }
    const std::string& name = opening->name;
    const bool container = name == "dict" || name == "array";
    // Bounds the recursion, so that deeply nested input cannot exhaust the stack. The outermost
    // container is at depth 0; self-closing ones do not recurse and are let through.
    if (container && !opening->self_closing && depth >= MAX_PLIST_DEPTH) {
        return std::nullopt;
    }
    if (name == "dict") {
        return opening->self_closing ? Value{Value::Dict{}} : dict_after_tag(rest, depth + 1);
    }
    if (name == "array") {
        return opening->self_closing ? Value{Value::Array{}} : array_after_tag(rest, depth + 1);
    }
    if (name == "string") {
        if (opening->self_closing) {
            return Value{Value::String{}};
        }
        auto content = text(rest, name);
        if (!content) {
            return std::nullopt;
        }
        return Value{std::move(*content)};
    }
    if (name == "integer") {
        // An empty element holds no number.
        if (opening->self_closing) {
            return std::nullopt;
        }
        auto content = text(rest, name);
        if (!content) {
            return std::nullopt;
        }
        return integer_text(*content);
    }
    // Elements of other kinds become a placeholder without their content, so that one of them does
    // not make the dictionary around it unreadable.
    if (opening->self_closing) {
        return Value{Value::Other{}};
    }
    if (!text(rest, name)) {
        return std::nullopt;
    }
    return Value{Value::Other{}};
}

} // namespace

// The search passes over the prologue, as "<!DOCTYPE plist" does not contain "<plist". Only the
// first value is read; what follows it is not looked at.
std::optional<Value> parse(std::string_view document) {
    auto start = document.find("<plist");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    auto end = document.find('>', start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = document.substr(end + 1);
    return value(rest);
}

} // namespace camera_protocol::usbmux
