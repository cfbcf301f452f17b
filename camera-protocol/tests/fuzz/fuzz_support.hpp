// What the fuzz programs share: taking fields off the front of an input, and
// a check that stops the run with a crash libFuzzer records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace fuzz {

using Bytes = std::span<const std::uint8_t>;

// A property that must hold for every input; a failure aborts with the text.
inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

inline std::string_view text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline Bytes bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether `inner` lies within `outer` (an empty view anywhere counts).
inline bool inside(Bytes inner, Bytes outer) {
    if (inner.empty()) {
        return true;
    }
    auto begin = reinterpret_cast<std::uintptr_t>(outer.data());
    auto at = reinterpret_cast<std::uintptr_t>(inner.data());
    return at >= begin && at + inner.size() <= begin + outer.size();
}

// Fields taken off the front of the input; past its end every field is zero
// and every piece empty.
class Input {
  public:
    explicit Input(Bytes bytes) : rest_(bytes) {}

    std::uint8_t u8() {
        if (rest_.empty()) {
            return 0;
        }
        std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16() | (std::uint32_t{u16()} << 16)); }
    // Up to `count` bytes.
    Bytes take(std::size_t count) {
        Bytes taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }
    // A piece whose length is the next 16-bit field.
    Bytes piece() { return take(u16()); }
    Bytes rest() { return take(rest_.size()); }
    bool empty() const { return rest_.empty(); }

  private:
    Bytes rest_;
};

} // namespace fuzz
