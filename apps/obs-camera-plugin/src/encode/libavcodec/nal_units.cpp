/*
 * Turns an Annex B byte stream into separate units and prepares or inspects one unit at a time.
 * annex_b_units steps from start code to start code with after_start_code and returns views into
 * the caller's bytes, so they are valid only while that buffer is. The other functions take one
 * unit and keep no state between calls.
 */
#include "encode/libavcodec/nal_units.hpp"

namespace obs_camera_plugin::encode::libavcodec {
namespace {

// The index just past the next start code at or after `from`, or the size.
std::size_t after_start_code(ByteSpan stream, std::size_t from) {
    for (std::size_t i = from; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            return i + 3;
        }
    }
    return stream.size();
}

} // namespace

std::vector<ByteSpan> annex_b_units(ByteSpan stream) {
    std::vector<ByteSpan> units;
    std::size_t begin = after_start_code(stream, 0);
    while (begin < stream.size()) {
        const std::size_t next = after_start_code(stream, begin);
        // next lies past the three-byte start code, so the unit ends before it. In 00 00 01 65 88
        // 00 00 00 01 41, begin is 3 and next is 9; end starts at 6 and drops to 5, leaving 65 88.
        std::size_t end = next == stream.size() ? next : next - 3;
        // The zero of a four-byte start code, and any trailing zero bytes,
        // are not part of the unit.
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

void append_length_prefixed(std::vector<std::uint8_t>& out, ByteSpan unit) {
    const auto length = static_cast<std::uint32_t>(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    out.insert(out.end(), unit.begin(), unit.end());
}

std::uint8_t h264_unit_type(ByteSpan unit) {
    return unit.empty() ? 0xFF : static_cast<std::uint8_t>(unit[0] & 0x1F);
}

std::uint8_t hevc_unit_type(ByteSpan unit) {
    return unit.size() < 2 ? 0xFF : static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
}

std::vector<std::uint8_t> unescape(ByteSpan unit) {
    std::vector<std::uint8_t> out;
    out.reserve(unit.size());
    int zeros = 0;
    for (const std::uint8_t byte : unit) {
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

} // namespace obs_camera_plugin::encode::libavcodec
