/*
 * Writes and reads the leading fields of an AudioSpecificConfig bit by bit, most significant bit
 * first. Both directions share the frequency table, in which a rate's position is its index, and
 * the escape index 15, after which the rate itself stands in 24 bits. The writer produces AAC LC
 * only, while the reader passes on whatever object type it finds and leaves judging it to the
 * caller.
 */
#include "decode/libavcodec/audio_specific_config.hpp"

#include <array>
#include <cstddef>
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
            // A zero byte is added whenever the previous one is full, so bits left over in the
            // last byte stay zero.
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

// Big-endian bit reader; reading past the end gives nothing.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::uint32_t> take(int count) {
        std::uint32_t value = 0;
        for (int bit = 0; bit < count; ++bit, ++used_) {
            // A failed take leaves `used_` at the end of the data, so later takes of one or more
            // bits fail too. read_aac_config can therefore read the index before it checks the
            // object type.
            if (used_ / 8 >= bytes_.size()) {
                return std::nullopt;
            }
            value = (value << 1) | ((bytes_[used_ / 8] >> (7 - used_ % 8)) & 1u);
        }
        return value;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t used_ = 0;
};

} // namespace

std::optional<AacConfigFields> read_aac_config(std::span<const std::uint8_t> config) {
    BitReader bits(config);
    AacConfigFields fields;
    auto object_type = bits.take(5);
    if (object_type && *object_type == 31) {
        auto extended = bits.take(6);
        // Type 31 is an escape: six more bits are added to 32, so 31 followed by 10 means type 42.
        object_type = extended ? std::optional(32 + *extended) : std::nullopt;
    }
    auto index = bits.take(4);
    if (!object_type || !index) {
        return std::nullopt;
    }
    fields.object_type = *object_type;
    if (*index == WRITTEN_OUT) {
        auto rate = bits.take(24);
        if (!rate) {
            return std::nullopt;
        }
        fields.sample_rate = *rate;
    } else {
        // Indexes 13 and 14 have no table entry; they give a rate of 0 and the parse goes on.
        fields.sample_rate =
            *index < SAMPLING_FREQUENCIES.size() ? SAMPLING_FREQUENCIES[*index] : 0;
    }
    auto channels = bits.take(4);
    if (!channels) {
        return std::nullopt;
    }
    fields.channel_configuration = *channels;
    return fields;
}

bool aac_lc_rate(std::uint32_t sample_rate) {
    return frequency_index(sample_rate) != WRITTEN_OUT;
}

// For 44,100 Hz stereo the index is 4, so the bits are 00010 0100 0010 000, which makes the bytes
// 0x12 0x10.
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
