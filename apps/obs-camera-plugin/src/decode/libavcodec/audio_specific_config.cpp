#include "decode/libavcodec/audio_specific_config.hpp"

#include <array>
#include <utility>

namespace obs_camera_plugin::decode::libavcodec {
namespace {

constexpr std::array<std::uint32_t, 13> SAMPLING_FREQUENCIES{
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr std::uint32_t WRITTEN_OUT = 0xF; // the index that says the rate follows
constexpr std::uint32_t AAC_LC = 2;

// Big-endian bit writer: the fields of an AudioSpecificConfig are not
// byte-aligned.
class Bits {
  public:
    void put(std::uint32_t value, int count) {
        for (int bit = count - 1; bit >= 0; --bit) {
            if (used_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() |= static_cast<std::uint8_t>(((value >> bit) & 1u) << (7 - used_ % 8));
            ++used_;
        }
    }
    std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
    int used_ = 0;
};

std::uint32_t frequency_index(std::uint32_t sample_rate) {
    for (std::uint32_t index = 0; index < SAMPLING_FREQUENCIES.size(); ++index) {
        if (SAMPLING_FREQUENCIES[index] == sample_rate) {
            return index;
        }
    }
    return WRITTEN_OUT;
}

} // namespace

std::vector<std::uint8_t> aac_lc_config(std::uint32_t sample_rate, std::uint8_t channels) {
    Bits bits;
    bits.put(AAC_LC, 5);
    const std::uint32_t index = frequency_index(sample_rate);
    bits.put(index, 4);
    if (index == WRITTEN_OUT) {
        bits.put(sample_rate, 24);
    }
    bits.put(channels, 4);
    bits.put(0, 3); // frame length 1024, no core coder, no extension
    return std::move(bits).bytes();
}

} // namespace obs_camera_plugin::decode::libavcodec
