/*
 * Converts NAL units between start-code and length-prefix framing, and reads their types and
 * payloads. Both splitters return views into the caller's buffer, which must outlive them, while
 * length_prefixed and unescape_rbsp build new vectors. Splitting a byte stream hops from one start
 * code to the next with after_start_code, which reports both where a code begins (the end of one
 * unit) and where it ends (the start of the next).
 */
#include "media_gen/nal.hpp"

namespace media_gen {
namespace {

// The position just past the next start code (00 00 01) at or after `from`, or
// the stream size when there is none; `code_at` receives where it begins.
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

} // namespace

std::vector<ByteView> annex_b_units(ByteView stream) {
    std::vector<ByteView> units;
    std::size_t code_at = 0;
    std::size_t start = after_start_code(stream, 0, code_at);
    // Bytes before the first start code are ignored, and a stream without one gives no units. For
    // 00 00 00 01 67 42 00 00 01 68, start is 4 and the next code begins at 6, giving 67 42; start
    // then moves to 9, giving 68.
    while (start < stream.size()) {
        std::size_t next = after_start_code(stream, start, code_at);
        std::size_t end = code_at;
        // Trailing zeros belong to the next start code (a 4-byte one) or pad the stream.
        while (end > start && stream[end - 1] == 0) {
            --end;
        }
        if (end > start) {
            units.push_back(stream.subspan(start, end - start));
        }
        start = next;
    }
    return units;
}

std::vector<std::uint8_t> length_prefixed(std::span<const ByteView> units) {
    std::size_t total = 0;
    for (ByteView unit : units) {
        total += 4 + unit.size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (ByteView unit : units) {
        auto length = static_cast<std::uint32_t>(unit.size());
        out.push_back(static_cast<std::uint8_t>(length >> 24));
        out.push_back(static_cast<std::uint8_t>(length >> 16));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

bool split_length_prefixed(ByteView access_unit, std::vector<ByteView>& units) {
    units.clear();
    std::size_t at = 0;
    while (at < access_unit.size()) {
        if (access_unit.size() - at < 4) {
            return false;
        }
        std::size_t length = (std::size_t{access_unit[at]} << 24) |
                             (std::size_t{access_unit[at + 1]} << 16) |
                             (std::size_t{access_unit[at + 2]} << 8) | access_unit[at + 3];
        at += 4;
        // Compared with the bytes left, not as at + length, so a huge length cannot overflow the
        // sum. A length of 0 passes and gives an empty unit.
        if (length > access_unit.size() - at) {
            return false;
        }
        units.push_back(access_unit.subspan(at, length));
        at += length;
    }
    return true;
}

std::uint8_t h264_unit_type(ByteView unit) {
    // 0x67 gives 7, an SPS. The 0xFF for an empty unit lies above the 5-bit maximum of 31, so it
    // matches no real type.
    return unit.empty() ? 0xFF : static_cast<std::uint8_t>(unit[0] & 0x1F);
}

std::uint8_t hevc_unit_type(ByteView unit) {
    return unit.empty() ? 0xFF : static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

std::vector<std::uint8_t> unescape_rbsp(ByteView unit) {
    std::vector<std::uint8_t> out;
    out.reserve(unit.size());
    int zeros = 0;
    for (std::uint8_t byte : unit) {
        // The count restarts after a dropped 03, so 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

} // namespace media_gen
