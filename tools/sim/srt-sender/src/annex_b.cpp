/*
 * Rewrites H.264 and HEVC data from the length-prefixed form of MP4 into Annex B, where a start
 * code precedes each NAL unit. The avcC or hvcC record is read first: it gives the parameter sets,
 * already in Annex B form, and the size of the length prefixes. That size is then needed to
 * convert the access units. Lengths are checked against the bytes left before anything is copied,
 * and input cut short comes back as an error.
 */
#include "annex_b.hpp"

#include <array>

namespace srt_sender {
namespace {

using media_gen::failure;

constexpr std::array<std::uint8_t, 4> START_CODE{0, 0, 0, 1};

// Reads `count` parameter sets, each a 16-bit length and that many bytes.
Result<bool> copy_sets(std::span<const std::uint8_t>& rest, std::size_t count,
                       std::vector<std::uint8_t>& out) {
    // rest is the caller's own span and moves past what is read, so the caller goes on right
    // behind the sets. On an error out may already hold earlier sets; both callers then drop it.
    for (std::size_t k = 0; k < count; ++k) {
        if (rest.size() < 2) {
            return failure("record cut short in a parameter set's length");
        }
        // High byte first: 0x01 0x02 is 1 * 256 + 2 = 258 bytes.
        const std::size_t length = std::size_t{rest[0]} << 8 | rest[1];
        rest = rest.subspan(2);
        if (length == 0 || rest.size() < length) {
            return failure("record cut short in a parameter set");
        }
        out.insert(out.end(), START_CODE.begin(), START_CODE.end());
        out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        rest = rest.subspan(length);
    }
    return true;
}

} // namespace

Result<AvcParameters> read_avcc(std::span<const std::uint8_t> record) {
    // Six bytes reach through the count of sequence parameter sets in record[5], so the fixed
    // indexes below stay in range.
    if (record.size() < 6) {
        return failure("avcC record of " + std::to_string(record.size()) + " bytes");
    }
    if (record[0] != 1) {
        return failure("avcC record of version " + std::to_string(record[0]));
    }
    AvcParameters parameters;
    // The low two bits hold the prefix size less one: 0xff gives 3 + 1 = 4.
    parameters.length_size = static_cast<std::uint8_t>((record[4] & 0x03) + 1);
    if (parameters.length_size == 3) {
        return failure("avcC record with 3-byte lengths");
    }
    auto rest = record.subspan(6);
    // The low five bits are the count, so 0xe1 means one set; the upper three bits are masked off.
    if (auto sps = copy_sets(rest, record[5] & 0x1f, parameters.parameter_sets); !sps) {
        return failure("avcC " + std::move(sps).error());
    }
    // The count of picture parameter sets is a byte of its own, which must be there even when it
    // is 0.
    if (rest.empty()) {
        return failure("avcC record cut short before its picture parameter sets");
    }
    const std::size_t pps_count = rest[0];
    rest = rest.subspan(1);
    if (auto pps = copy_sets(rest, pps_count, parameters.parameter_sets); !pps) {
        return failure("avcC " + std::move(pps).error());
    }
    // Counts of zero pass copy_sets without an error, so a record with no sets at all is caught
    // here.
    if (parameters.parameter_sets.empty()) {
        return failure("avcC record without parameter sets");
    }
    return parameters;
}

// Shares its result type with read_avcc, as both come down to a prefix size and a run of parameter
// sets.
Result<AvcParameters> read_hvcc(std::span<const std::uint8_t> record) {
    constexpr std::size_t HEADER = 23; // through numOfArrays
    if (record.size() < HEADER) {
        return failure("hvcC record of " + std::to_string(record.size()) + " bytes");
    }
    if (record[0] != 1) {
        return failure("hvcC record of version " + std::to_string(record[0]));
    }
    AvcParameters parameters;
    parameters.length_size = static_cast<std::uint8_t>((record[21] & 0x03) + 1);
    if (parameters.length_size == 3) {
        return failure("hvcC record with 3-byte lengths");
    }
    auto rest = record.subspan(HEADER);
    // An array's header is three bytes, a type and a 16-bit count. The type is not looked at: sets
    // are copied whatever their kind, in the record's order.
    for (std::size_t array = 0; array < record[22]; ++array) {
        if (rest.size() < 3) {
            return failure("hvcC record cut short in an array's header");
        }
        const std::size_t count = std::size_t{rest[1]} << 8 | rest[2];
        rest = rest.subspan(3);
        if (auto sets = copy_sets(rest, count, parameters.parameter_sets); !sets) {
            return failure("hvcC " + std::move(sets).error());
        }
    }
    if (parameters.parameter_sets.empty()) {
        return failure("hvcC record without parameter sets");
    }
    return parameters;
}

Result<bool> append_annex_b(std::span<const std::uint8_t> unit, std::uint8_t length_size,
                            std::vector<std::uint8_t>& out) {
    if (length_size != 1 && length_size != 2 && length_size != 4) {
        return failure("NAL length prefix of " + std::to_string(length_size) + " bytes");
    }
    // An error cuts out back to this size, so the caller's earlier bytes stay and no part of a
    // broken unit is left behind. An empty unit adds nothing and succeeds.
    const std::size_t kept = out.size();
    while (!unit.empty()) {
        if (unit.size() < length_size) {
            out.resize(kept);
            return failure("access unit cut short in a NAL unit's length");
        }
        std::size_t length = 0;
        // High byte first, whatever the size: 00 00 01 02 gives 258, as does the two-byte 01 02.
        for (std::size_t k = 0; k < length_size; ++k) {
            length = length << 8 | unit[k];
        }
        unit = unit.subspan(length_size);
        // A length of zero is refused too, as it would put a start code with no NAL unit behind
        // it.
        if (length == 0 || unit.size() < length) {
            out.resize(kept);
            return failure("access unit cut short in a NAL unit");
        }
        out.insert(out.end(), START_CODE.begin(), START_CODE.end());
        out.insert(out.end(), unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(length));
        unit = unit.subspan(length);
    }
    return true;
}

} // namespace srt_sender
