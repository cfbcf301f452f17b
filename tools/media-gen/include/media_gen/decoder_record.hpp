// Decoder configuration records (ISO/IEC 14496-15) built from the parameter
// sets an encoder puts in its global header. Both records declare 4-byte NAL
// length prefixes, and both assume 8-bit 4:2:0 pictures, the only form the
// encoders here are given.
#pragma once

#include "media_gen/nal.hpp"
#include "media_gen/result.hpp"

#include <cstdint>
#include <vector>

namespace media_gen {

// An avcC record from an Annex B stream holding at least one SPS and one PPS.
Result<std::vector<std::uint8_t>> avcc_record(ByteView annex_b_parameter_sets);

// An hvcC record from an Annex B stream holding a VPS, an SPS and a PPS.
Result<std::vector<std::uint8_t>> hvcc_record(ByteView annex_b_parameter_sets);

} // namespace media_gen
