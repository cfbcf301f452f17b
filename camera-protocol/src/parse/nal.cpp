#include "camera_protocol/nal.hpp"

namespace camera_protocol::nal {
namespace {

// The index just past the next 00 00 01 at or after `from`, or the stream size
// when there is none; `code_at` receives where that start code begins (the
// size when there is none). Ending a unit at `code_at` rather than three bytes
// before the returned index matters when a start code ends the stream.
std::size_t after_start_code(ByteView stream, std::size_t from, std::size_t& code_at) {
    for (std::size_t i = from; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            code_at = i;
            return i + 3;
        }
    }
    code_at = stream.size();
    return stream.size();
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

} // namespace

std::vector<ByteView> annex_b_units(ByteView stream) {
    std::vector<ByteView> units;
    std::size_t code_at = 0;
    std::size_t begin = after_start_code(stream, 0, code_at);
    while (begin < stream.size()) {
        const std::size_t next = after_start_code(stream, begin, code_at);
        std::size_t end = code_at;
        // The zero of a four-byte start code, and any zero bytes padding the
        // unit or the stream, are not part of the unit.
        while (end > begin && stream[end - 1] == 0) {
            --end;
        }
        if (end > begin) {
            units.push_back(stream.subspan(begin, end - begin));
        }
        begin = next;
    }
    return units;
}

void append_length_prefixed(std::vector<std::uint8_t>& out, ByteView unit) {
    put_u32(out, static_cast<std::uint32_t>(unit.size()));
    out.insert(out.end(), unit.begin(), unit.end());
}

std::vector<std::uint8_t> length_prefixed(std::span<const ByteView> units) {
    std::size_t total = 0;
    for (const ByteView unit : units) {
        total += 4 + unit.size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (const ByteView unit : units) {
        append_length_prefixed(out, unit);
    }
    return out;
}

bool split_length_prefixed(ByteView access_unit, std::vector<ByteView>& units) {
    units.clear();
    std::size_t at = 0;
    while (at < access_unit.size()) {
        if (access_unit.size() - at < 4) {
            units.clear();
            return false;
        }
        const std::size_t length = (std::size_t{access_unit[at]} << 24) |
                                   (std::size_t{access_unit[at + 1]} << 16) |
                                   (std::size_t{access_unit[at + 2]} << 8) | access_unit[at + 3];
        at += 4;
        if (length > access_unit.size() - at) {
            units.clear();
            return false;
        }
        units.push_back(access_unit.subspan(at, length));
        at += length;
    }
    return true;
}

std::uint8_t h264_unit_type(ByteView unit) {
    return unit.empty() ? 0xFF : static_cast<std::uint8_t>(unit[0] & 0x1F);
}

std::uint8_t hevc_unit_type(ByteView unit) {
    // The type sits in the first byte, but a unit without the whole 2-byte
    // header is not a unit of any type.
    return unit.size() < 2 ? 0xFF : static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

std::vector<std::uint8_t> unescape_rbsp(ByteView unit) {
    std::vector<std::uint8_t> out;
    out.reserve(unit.size());
    int zeros = 0;
    for (const std::uint8_t byte : unit) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

} // namespace camera_protocol::nal
