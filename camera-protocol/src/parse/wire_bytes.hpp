// Little-endian field access for the wire encoders and decoders. Readers take
// an offset the caller has already checked against the length.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace camera_protocol::wire::bytes {

using Bytes = std::span<const std::uint8_t>;
using Out = std::vector<std::uint8_t>;

// The bytes 34 12 read as 0x1234.
inline std::uint16_t u16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t u32(Bytes b, std::size_t at) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint64_t u64(Bytes b, std::size_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4))
                                                        << 32;
}

inline float f32(Bytes b, std::size_t at) {
    // The bits are taken as they are, so NaN and infinity reach the caller.
    return std::bit_cast<float>(u32(b, at));
}

// Writes `width` bytes of `value`, lowest first, at `p`.
inline void store(std::uint8_t* p, std::uint64_t value, int width) {
    // Bits above the width are dropped, and a width over 8 would shift by 64 or more, which is
    // undefined.
    for (int i = 0; i < width; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline void put_u8(Out& out, std::uint8_t value) {
    out.push_back(value);
}

inline void put_le(Out& out, std::uint64_t value, int width) {
    // Eight bytes is the widest field, so `width` must be from 0 to 8.
    std::uint8_t field[8];
    store(field, value, width);
    out.insert(out.end(), field, field + width);
}

inline void put_u16(Out& out, std::uint16_t value) {
    put_le(out, value, 2);
}
inline void put_u32(Out& out, std::uint32_t value) {
    put_le(out, value, 4);
}
inline void put_u64(Out& out, std::uint64_t value) {
    put_le(out, value, 8);
}
inline void put_f32(Out& out, float value) {
    // Goes through the 32-bit pattern; passing the float itself would convert it to a whole
    // number.
    put_le(out, std::bit_cast<std::uint32_t>(value), 4);
}

} // namespace camera_protocol::wire::bytes
