#include "filler.hpp"

namespace hub_sim {

void append_filler(media_gen::VideoCodec codec, std::size_t bytes, std::vector<std::uint8_t>& out) {
    constexpr std::size_t LENGTH_BYTES = 4;
    const std::size_t unit = bytes - LENGTH_BYTES;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(unit >> shift));
    }
    std::size_t header = 1;
    if (codec == media_gen::VideoCodec::h264) {
        out.push_back(12); // nal_ref_idc 0: nothing refers to it
    } else {
        out.push_back(38 << 1); // layer 0
        out.push_back(1);       // temporal id 0, plus one
        header = 2;
    }
    out.insert(out.end(), unit - header - 1, 0xFF);
    out.push_back(0x80);
}

} // namespace hub_sim
