// Decoder configuration records (avcC for H.264, hvcC for HEVC) built from the
// parameter sets an encoder puts in its global header, as a stream setup
// carries them. Both records declare 4-byte NAL unit lengths, and both assume
// 8-bit 4:2:0 pictures, the only form our encoders are given.
#pragma once

#include "camera_protocol/expected.hpp"
#include "camera_protocol/nal.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace camera_protocol::nal {

// From an Annex B stream holding at least one SPS and one PPS (other units are
// passed over); a lower-case text when they are missing or do not fit.
Expected<std::vector<std::uint8_t>, std::string> avcc_record(ByteView annex_b_parameter_sets);

// The same for HEVC, which also needs a VPS.
Expected<std::vector<std::uint8_t>, std::string> hvcc_record(ByteView annex_b_parameter_sets);

} // namespace camera_protocol::nal
