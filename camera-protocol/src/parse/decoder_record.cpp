#include "camera_protocol/decoder_record.hpp"

#include <array>

namespace camera_protocol::nal {
namespace {

using Record = Expected<std::vector<std::uint8_t>, std::string>;

constexpr std::uint8_t H264_SPS = 7;
constexpr std::uint8_t H264_PPS = 8;
constexpr std::uint8_t HEVC_VPS = 32;
constexpr std::uint8_t HEVC_SPS = 33;
constexpr std::uint8_t HEVC_PPS = 34;
constexpr std::size_t MAX_UNIT = 0xFFFF; // the records' unit lengths are 16 bits

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Each unit after its 16-bit length; the caller has checked fits_u16.
void put_units(std::vector<std::uint8_t>& out, const std::vector<ByteView>& units) {
    for (const ByteView unit : units) {
        put_u16(out, unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
}

bool fits_u16(const std::vector<ByteView>& units) {
    for (const ByteView unit : units) {
        if (unit.size() > MAX_UNIT) {
            return false;
        }
    }
    return true;
}

// Everything the units add to a record, so that it is reserved up front.
std::size_t units_size(const std::vector<ByteView>& units) {
    std::size_t total = 0;
    for (const ByteView unit : units) {
        total += 2 + unit.size();
    }
    return total;
}

// High profiles whose avcC also says the chroma format and bit depths.
bool h264_profile_has_extension(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

} // namespace

Record avcc_record(ByteView annex_b_parameter_sets) {
    std::vector<ByteView> sps;
    std::vector<ByteView> pps;
    for (const ByteView unit : annex_b_units(annex_b_parameter_sets)) {
        const std::uint8_t type = h264_unit_type(unit);
        if (type == H264_SPS) {
            sps.push_back(unit);
        } else if (type == H264_PPS) {
            pps.push_back(unit);
        }
    }
    if (sps.empty() || pps.empty()) {
        return unexpected(std::string("the encoder gave no H.264 SPS and PPS"));
    }
    // Profile, compatibility and level are read unescaped: an escape among
    // them would otherwise shift the level by a byte.
    const std::vector<std::uint8_t> first_sps = unescape_rbsp(sps.front());
    if (first_sps.size() < 4 || sps.size() > 31 || pps.size() > 255 || !fits_u16(sps) ||
        !fits_u16(pps)) {
        return unexpected(
            std::string("the encoder's H.264 parameter sets do not fit an avcC record"));
    }
    const std::uint8_t profile = first_sps[1];
    std::vector<std::uint8_t> record;
    // Reserved up front: besides saving reallocations, this keeps GCC's
    // array-bounds check from misreading the growth of a short vector in
    // optimised sanitizer builds.
    record.reserve(7 + units_size(sps) + units_size(pps) + 4);
    record.push_back(1); // configurationVersion
    record.push_back(profile);
    record.push_back(first_sps[2]); // profile_compatibility
    record.push_back(first_sps[3]); // AVCLevelIndication
    record.push_back(0xFC | 3);     // lengthSizeMinusOne: 4-byte lengths
    record.push_back(static_cast<std::uint8_t>(0xE0 | sps.size()));
    put_units(record, sps);
    record.push_back(static_cast<std::uint8_t>(pps.size()));
    put_units(record, pps);
    if (h264_profile_has_extension(profile)) {
        record.push_back(0xFC | 1); // chroma_format_idc: 4:2:0
        record.push_back(0xF8 | 0); // bit_depth_luma_minus8
        record.push_back(0xF8 | 0); // bit_depth_chroma_minus8
        record.push_back(0);        // no SPS extensions
    }
    return record;
}

Record hvcc_record(ByteView annex_b_parameter_sets) {
    std::array<std::vector<ByteView>, 3> arrays; // VPS, SPS, PPS
    for (const ByteView unit : annex_b_units(annex_b_parameter_sets)) {
        const std::uint8_t type = hevc_unit_type(unit);
        if (type >= HEVC_VPS && type <= HEVC_PPS) {
            arrays[type - HEVC_VPS].push_back(unit);
        }
    }
    std::size_t arrays_size = 0;
    for (const auto& units : arrays) {
        if (units.empty()) {
            return unexpected(std::string("the encoder gave no HEVC VPS, SPS and PPS"));
        }
        if (units.size() > MAX_UNIT || !fits_u16(units)) {
            return unexpected(
                std::string("the encoder's HEVC parameter sets do not fit an hvcC record"));
        }
        arrays_size += 3 + units_size(units);
    }
    // The SPS: the 2-byte unit header, a byte of ids and the sub-layer count,
    // then the 12 bytes of the general profile, tier and level.
    const std::vector<std::uint8_t> sps = unescape_rbsp(arrays[HEVC_SPS - HEVC_VPS].front());
    if (sps.size() < 15) {
        return unexpected(std::string("the encoder's HEVC SPS is too short"));
    }
    const std::uint8_t max_sub_layers_minus1 = (sps[2] >> 1) & 0x07;
    const std::uint8_t temporal_id_nested = sps[2] & 0x01;

    std::vector<std::uint8_t> record;
    // Reserved up front: besides saving reallocations, this keeps GCC's
    // array-bounds check from misreading the growth of a one-byte vector in
    // optimised sanitizer builds.
    record.reserve(23 + arrays_size);
    record.push_back(1); // configurationVersion
    // profile space, tier, profile, compatibility flags, constraint flags, level
    record.insert(record.end(), sps.begin() + 3, sps.begin() + 15);
    put_u16(record, 0xF000);    // min_spatial_segmentation_idc 0
    record.push_back(0xFC);     // parallelismType unknown
    record.push_back(0xFC | 1); // chromaFormat 4:2:0
    record.push_back(0xF8 | 0); // bitDepthLumaMinus8
    record.push_back(0xF8 | 0); // bitDepthChromaMinus8
    put_u16(record, 0);         // avgFrameRate 0: not given
    // numTemporalLayers, temporalIdNested, lengthSizeMinusOne 3
    record.push_back(static_cast<std::uint8_t>(((max_sub_layers_minus1 + 1) << 3) |
                                               (temporal_id_nested << 2) | 3));
    record.push_back(static_cast<std::uint8_t>(arrays.size()));
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        record.push_back(static_cast<std::uint8_t>(0x80 | (HEVC_VPS + i))); // complete array
        put_u16(record, arrays[i].size());
        put_units(record, arrays[i]);
    }
    return record;
}

} // namespace camera_protocol::nal
