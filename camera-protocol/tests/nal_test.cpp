// NAL units between the encoders' Annex B form and the stream's length-prefixed
// form, and the decoder configuration records built from parameter sets. The
// records an encoder really gives are checked where an encoder is at hand.
#include "camera_protocol/decoder_record.hpp"
#include "camera_protocol/nal.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace camera_protocol::nal {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(ByteView view) {
    return Bytes(view.begin(), view.end());
}

std::vector<Bytes> all_bytes_of(const std::vector<ByteView>& units) {
    std::vector<Bytes> out;
    for (const ByteView unit : units) {
        out.push_back(bytes_of(unit));
    }
    return out;
}

// The units of length-prefixed data, read here independently of
// split_length_prefixed; fails the test when the lengths do not add up to the
// size exactly.
std::vector<Bytes> units_of(const Bytes& data) {
    std::vector<Bytes> units;
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        const std::size_t length = (std::size_t{data[at]} << 24) |
                                   (std::size_t{data[at + 1]} << 16) |
                                   (std::size_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        if (length == 0 || length > data.size() - at) {
            ADD_FAILURE() << "a unit's length " << length << " overruns the data";
            return units;
        }
        units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    EXPECT_EQ(at, data.size()) << "bytes after the last unit";
    return units;
}

TEST(AnnexB, SplitsAtThreeAndFourByteStartCodesAndDropsPadding) {
    const Bytes stream = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 4, 0};
    auto units = annex_b_units(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(bytes_of(units[0]), (Bytes{0x67, 1, 2}));
    EXPECT_EQ(bytes_of(units[1]), (Bytes{0x68, 3}));
    EXPECT_EQ(bytes_of(units[2]), (Bytes{0x65, 4}));

    Bytes prefixed = length_prefixed(units);
    EXPECT_EQ(prefixed, (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 2, 0x65, 4}));
    std::vector<ByteView> back;
    ASSERT_TRUE(split_length_prefixed(prefixed, back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(bytes_of(back[2]), (Bytes{0x65, 4}));
    prefixed.pop_back();
    EXPECT_FALSE(split_length_prefixed(prefixed, back));
    EXPECT_TRUE(back.empty());
}

TEST(AnnexB, UnitsLieBetweenStartCodes) {
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> units;
    };
    const Case cases[] = {
        {"four-byte start codes",
         {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3},
         {{0x67, 1, 2}, {0x68, 3}}},
        {"three-byte start codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x06, 8}, {{0x65, 9}, {0x06, 8}}},
        {"trailing zeros dropped",
         {0, 0, 1, 0x41, 7, 0, 0, 0, 0, 0, 1, 0x41, 5, 0},
         {{0x41, 7}, {0x41, 5}}},
        {"bytes before the first start code", {9, 9, 0, 0, 1, 0x41, 0, 3, 1}, {{0x41, 0, 3, 1}}},
        {"no start code", {0x41, 1, 2}, {}},
        {"empty units skipped", {0, 0, 1, 0, 0, 1, 0x41}, {{0x41}}},
        {"a start code ending the stream", {0, 0, 1, 0x41, 6, 0, 0, 1}, {{0x41, 6}}},
        {"empty stream", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> units = all_bytes_of(annex_b_units(c.stream));
        EXPECT_EQ(units, c.units);
        Bytes prefixed;
        for (const Bytes& unit : units) {
            append_length_prefixed(prefixed, unit);
        }
        EXPECT_EQ(units_of(prefixed), units);
        // Both ways of prefixing give the same bytes.
        const std::vector<ByteView> views = annex_b_units(c.stream);
        EXPECT_EQ(length_prefixed(views), prefixed);
    }
}

TEST(LengthPrefixed, LengthsRunningPastTheEndGiveNoUnits) {
    std::vector<ByteView> units;
    EXPECT_TRUE(split_length_prefixed({}, units));
    EXPECT_TRUE(units.empty());
    const Bytes zero_length{0, 0, 0, 0, 0, 0, 0, 1, 9};
    ASSERT_TRUE(split_length_prefixed(zero_length, units));
    EXPECT_EQ(all_bytes_of(units), (std::vector<Bytes>{{}, {9}}));
    const Bytes cases[] = {
        {0, 0, 0},                // a prefix cut short
        {0, 0, 0, 2, 9},          // a unit cut short
        {0, 0, 0, 1, 9, 0, 0},    // a good unit, then a prefix cut short
        {0xFF, 0xFF, 0xFF, 0xFF}, // a length far past the end
    };
    for (const Bytes& data : cases) {
        EXPECT_FALSE(split_length_prefixed(data, units));
        EXPECT_TRUE(units.empty());
    }
}

TEST(AnnexB, UnescapeRemovesEmulationPreventionBytesOnly) {
    struct Case {
        Bytes escaped;
        Bytes plain;
    };
    const Case cases[] = {
        {{0x42, 0, 0, 3, 1}, {0x42, 0, 0, 1}},
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
        {{0, 3, 0, 3}, {0, 3, 0, 3}},
        {{0, 0, 0, 3}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unescape_rbsp(c.escaped), c.plain);
    }
}

TEST(UnitType, FromTheHeaderAndNoneForAShortUnit) {
    EXPECT_EQ(h264_unit_type(Bytes{0x67, 0x42}), 7);
    EXPECT_EQ(h264_unit_type(Bytes{0x65}), 5);
    EXPECT_EQ(h264_unit_type(Bytes{}), 0xFF);
    EXPECT_EQ(hevc_unit_type(Bytes{0x42, 0x01}), 33);
    EXPECT_EQ(hevc_unit_type(Bytes{0x4E, 0x01, 5}), 39);
    // The HEVC header is two bytes: one alone is not a unit of any type.
    EXPECT_EQ(hevc_unit_type(Bytes{0x42}), 0xFF);
    EXPECT_EQ(hevc_unit_type(Bytes{}), 0xFF);
}

TEST(DecoderRecord, ParameterSetsMissingAreAnError) {
    const Bytes only_sps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
    auto avcc = avcc_record(only_sps);
    ASSERT_FALSE(avcc);
    EXPECT_EQ(avcc.error(), "the encoder gave no H.264 SPS and PPS");
    auto hvcc = hvcc_record(only_sps);
    ASSERT_FALSE(hvcc);
    EXPECT_EQ(hvcc.error(), "the encoder gave no HEVC VPS, SPS and PPS");
}

TEST(DecoderRecord, NoneWithoutTheParameterSets) {
    // An H.264 SPS alone, and HEVC units without a VPS.
    const Bytes sps_only{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAB};
    EXPECT_FALSE(avcc_record(sps_only));
    EXPECT_FALSE(avcc_record({}));
    const Bytes no_vps{0, 0, 1, 0x42, 0x01, 1, 2, 3, 0, 0, 1, 0x44, 0x01, 5};
    EXPECT_FALSE(hvcc_record(no_vps));
}

TEST(DecoderRecord, ParameterSetsTooShortAreAnError) {
    // An SPS without its level, and an HEVC SPS without its profile.
    const Bytes short_sps{0, 0, 1, 0x67, 0x42, 0xC0, 0, 0, 1, 0x68, 0xCE};
    auto avcc = avcc_record(short_sps);
    ASSERT_FALSE(avcc);
    EXPECT_EQ(avcc.error(), "the encoder's H.264 parameter sets do not fit an avcC record");
    const Bytes short_hevc{0,    0,    1,    0x40, 0x01, 0x0C, 0,    0,    1,   0x42,
                           0x01, 0x01, 0x01, 0,    0,    1,    0x44, 0x01, 0xC1};
    auto hvcc = hvcc_record(short_hevc);
    ASSERT_FALSE(hvcc);
    EXPECT_EQ(hvcc.error(), "the encoder's HEVC SPS is too short");
}

TEST(DecoderRecord, AvccCarriesProfileLevelAndTheUnits) {
    // Main profile (77) has no format extension; High (100) has one.
    for (const std::uint8_t profile : {std::uint8_t{77}, std::uint8_t{100}}) {
        SCOPED_TRACE(int(profile));
        const Bytes sets{0, 0, 0, 1, 0x67, profile, 0x40, 0x1F, 0xAA, 0, 0, 1, 0x68, 0xEE, 0};
        auto record = avcc_record(sets);
        ASSERT_TRUE(record) << record.error();
        Bytes expected{1,       profile, 0x40, 0x1F, 0xFF, 0xE1, 0, 5,    0x67,
                       profile, 0x40,    0x1F, 0xAA, 1,    0,    2, 0x68, 0xEE};
        if (profile == 100) {
            expected.insert(expected.end(), {0xFD, 0xF8, 0xF8, 0});
        }
        EXPECT_EQ(*record, expected);
    }
}

} // namespace
} // namespace camera_protocol::nal
