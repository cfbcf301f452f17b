#include "media_gen/decoder_record.hpp"

#include <array>

namespace media_gen {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put_units(std::vector<std::uint8_t>& out, const std::vector<ByteView>& units) {
    for (ByteView unit : units) {
        put_u16(out, unit.size());
        out.insert(out.end(), unit.begin(), unit.end());
    }
}

bool fits_u16(const std::vector<ByteView>& units) {
    for (ByteView unit : units) {
        if (unit.size() > 0xFFFF) {
            return false;
        }
    }
    return true;
}

constexpr std::uint8_t H264_SPS = 7;
constexpr std::uint8_t H264_PPS = 8;
constexpr std::uint8_t HEVC_VPS = 32;
constexpr std::uint8_t HEVC_SPS = 33;
constexpr std::uint8_t HEVC_PPS = 34;

// Profiles whose avcC carries the chroma format and bit depths.
bool h264_profile_has_extension(std::uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

} // namespace

Result<std::vector<std::uint8_t>> avcc_record(ByteView annex_b_parameter_sets) {
    std::vector<ByteView> sps;
    std::vector<ByteView> pps;
    for (ByteView unit : annex_b_units(annex_b_parameter_sets)) {
        if (h264_unit_type(unit) == H264_SPS) {
            sps.push_back(unit);
        } else if (h264_unit_type(unit) == H264_PPS) {
            pps.push_back(unit);
        }
    }
    if (sps.empty() || pps.empty()) {
        return failure("the encoder gave no H.264 SPS and PPS");
    }
    if (sps.front().size() < 4 || sps.size() > 31 || pps.size() > 255 || !fits_u16(sps) ||
        !fits_u16(pps)) {
        return failure("the encoder's H.264 parameter sets do not fit an avcC record");
    }
    const std::uint8_t profile = sps.front()[1];
    std::vector<std::uint8_t> record;
    record.push_back(1); // configurationVersion
    record.push_back(profile);
    record.push_back(sps.front()[2]); // profile_compatibility
    record.push_back(sps.front()[3]); // AVCLevelIndication
    record.push_back(0xFC | 3);       // lengthSizeMinusOne: 4-byte lengths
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

Result<std::vector<std::uint8_t>> hvcc_record(ByteView annex_b_parameter_sets) {
    std::array<std::vector<ByteView>, 3> arrays; // VPS, SPS, PPS
    for (ByteView unit : annex_b_units(annex_b_parameter_sets)) {
        std::uint8_t type = hevc_unit_type(unit);
        if (type >= HEVC_VPS && type <= HEVC_PPS) {
            arrays[type - HEVC_VPS].push_back(unit);
        }
    }
    for (const auto& units : arrays) {
        if (units.empty()) {
            return failure("the encoder gave no HEVC VPS, SPS and PPS");
        }
        if (units.size() > 0xFFFF || !fits_u16(units)) {
            return failure("the encoder's HEVC parameter sets do not fit an hvcC record");
        }
    }
    // SPS: 2-byte NAL header, one byte of ids and sub-layer count, then the
    // 12 bytes of the general profile, tier and level.
    std::vector<std::uint8_t> sps = unescape_rbsp(arrays[HEVC_SPS - HEVC_VPS].front());
    if (sps.size() < 15) {
        return failure("the encoder's HEVC SPS is too short");
    }
    const std::uint8_t max_sub_layers_minus1 = (sps[2] >> 1) & 0x07;
    const std::uint8_t temporal_id_nested = sps[2] & 0x01;

    std::vector<std::uint8_t> record;
    // Reserved up front: besides saving reallocations, this keeps GCC's
    // array-bounds check from misreading the growth of a one-byte vector in
    // optimised sanitizer builds.
    record.reserve(64);
    record.push_back(1); // configurationVersion
    // profile space, tier, profile, compatibility flags, constraint flags, level
    record.insert(record.end(), sps.begin() + 3, sps.begin() + 15);
    put_u16(record, 0xF000);    // min_spatial_segmentation_idc 0
    record.push_back(0xFC);     // parallelismType unknown
    record.push_back(0xFC | 1); // chromaFormat 4:2:0
    record.push_back(0xF8 | 0); // bitDepthLumaMinus8
    record.push_back(0xF8 | 0); // bitDepthChromaMinus8
    put_u16(record, 0);         // avgFrameRate unspecified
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

} // namespace media_gen
