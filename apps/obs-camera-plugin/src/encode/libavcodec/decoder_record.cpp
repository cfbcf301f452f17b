#include "encode/libavcodec/decoder_record.hpp"

#include <array>

namespace obs_camera_plugin::encode::libavcodec {
namespace {

constexpr std::uint8_t H264_SPS = 7;
constexpr std::uint8_t H264_PPS = 8;
constexpr std::uint8_t HEVC_VPS = 32;
constexpr std::uint8_t HEVC_PPS = 34;
constexpr std::size_t MAX_UNIT = 0xFFFF; // the records' lengths are 16 bits

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Each unit after its 16-bit length; false when one is too long for it.
bool put_units(std::vector<std::uint8_t>& out, const std::vector<ByteSpan>& units) {
    for (const ByteSpan unit : units) {
        if (unit.size() > MAX_UNIT) {
            return false;
        }
        put_u16(out, unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return true;
}

// High profiles whose avcC also says the chroma format and bit depths.
bool has_format_extension(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

} // namespace

std::optional<std::vector<std::uint8_t>> avcc_record(ByteSpan annex_b) {
    std::vector<ByteSpan> sps;
    std::vector<ByteSpan> pps;
    for (const ByteSpan unit : annex_b_units(annex_b)) {
        const std::uint8_t type = h264_unit_type(unit);
        if (type == H264_SPS) {
            sps.push_back(unit);
        } else if (type == H264_PPS) {
            pps.push_back(unit);
        }
    }
    if (sps.empty() || pps.empty() || sps.front().size() < 4 || sps.size() > 31 ||
        pps.size() > 255) {
        return std::nullopt;
    }
    const std::uint8_t profile = sps.front()[1];
    std::vector<std::uint8_t> record{
        1,              // configurationVersion
        profile,        // AVCProfileIndication
        sps.front()[2], // profile_compatibility
        sps.front()[3], // AVCLevelIndication
        0xFF,           // lengthSizeMinusOne 3: 4-byte lengths
        static_cast<std::uint8_t>(0xE0 | sps.size()),
    };
    if (!put_units(record, sps)) {
        return std::nullopt;
    }
    record.push_back(static_cast<std::uint8_t>(pps.size()));
    if (!put_units(record, pps)) {
        return std::nullopt;
    }
    if (has_format_extension(profile)) {
        record.push_back(0xFC | 1); // chroma_format_idc 4:2:0
        record.push_back(0xF8 | 0); // bit_depth_luma_minus8
        record.push_back(0xF8 | 0); // bit_depth_chroma_minus8
        record.push_back(0);        // no SPS extensions
    }
    return record;
}

std::optional<std::vector<std::uint8_t>> hvcc_record(ByteSpan annex_b) {
    std::array<std::vector<ByteSpan>, 3> arrays; // VPS, SPS, PPS
    for (const ByteSpan unit : annex_b_units(annex_b)) {
        const std::uint8_t type = hevc_unit_type(unit);
        if (type >= HEVC_VPS && type <= HEVC_PPS) {
            arrays[type - HEVC_VPS].push_back(unit);
        }
    }
    for (const auto& units : arrays) {
        if (units.empty() || units.size() > MAX_UNIT) {
            return std::nullopt;
        }
    }
    // The SPS: the 2-byte unit header, a byte of ids and the sub-layer count,
    // then 12 bytes of general profile, tier and level.
    const std::vector<std::uint8_t> sps = unescape(arrays[1].front());
    if (sps.size() < 15) {
        return std::nullopt;
    }
    const std::uint8_t max_sub_layers_minus1 = (sps[2] >> 1) & 0x07;
    const std::uint8_t temporal_id_nested = sps[2] & 0x01;
    std::vector<std::uint8_t> record;
    // Reserved up front: besides saving reallocations, this keeps GCC's
    // array-bounds check from misreading the growth of a one-byte vector in
    // optimised sanitizer builds.
    record.reserve(64);
    record.push_back(1); // configurationVersion
    record.insert(record.end(), sps.begin() + 3, sps.begin() + 15);
    put_u16(record, 0xF000);    // min_spatial_segmentation_idc 0
    record.push_back(0xFC);     // parallelismType unknown
    record.push_back(0xFC | 1); // chromaFormat 4:2:0
    record.push_back(0xF8 | 0); // bitDepthLumaMinus8
    record.push_back(0xF8 | 0); // bitDepthChromaMinus8
    put_u16(record, 0);         // avgFrameRate unspecified
    // numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
    record.push_back(static_cast<std::uint8_t>(((max_sub_layers_minus1 + 1) << 3) |
                                               (temporal_id_nested << 2) | 3));
    record.push_back(static_cast<std::uint8_t>(arrays.size()));
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        record.push_back(static_cast<std::uint8_t>(0x80 | (HEVC_VPS + i))); // complete array
        put_u16(record, arrays[i].size());
        if (!put_units(record, arrays[i])) {
            return std::nullopt;
        }
    }
    return record;
}

} // namespace obs_camera_plugin::encode::libavcodec
