// H.264 and HEVC as MPEG-TS carries them: the camera loop's pictures are
// length-prefixed NAL units with the parameter sets only in the avcC or hvcC
// record; a transport stream wants start codes and the parameter sets in band
// before key frames.
#pragma once

#include "media_gen/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace srt_sender {

using media_gen::Result;

struct AvcParameters {
    std::uint8_t length_size = 4;             // bytes of each NAL unit's length prefix
    std::vector<std::uint8_t> parameter_sets; // SPS and PPS, each after a start code
};

// Reads an avcC record (ISO/IEC 14496-15); fails on a record that is cut
// short or not version 1.
Result<AvcParameters> read_avcc(std::span<const std::uint8_t> record);

// Reads an hvcC record (ISO/IEC 14496-15): every NAL unit of its arrays (the
// VPS, SPS and PPS, and any others) in order; fails on a record that is cut
// short or not version 1.
Result<AvcParameters> read_hvcc(std::span<const std::uint8_t> record);

// Appends the NAL units of a length-prefixed access unit to `out`, each after
// a 4-byte start code; fails (leaving `out` as it was) when a length runs past
// the end or is zero.
Result<bool> append_annex_b(std::span<const std::uint8_t> unit, std::uint8_t length_size,
                            std::vector<std::uint8_t>& out);

} // namespace srt_sender
