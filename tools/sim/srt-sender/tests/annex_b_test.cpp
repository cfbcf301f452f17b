// The H.264 form change srt-sender makes before muxing: the avcC record's
// parameter sets and length-prefixed access units into start-code form.
#include "annex_b.hpp"

#include "media_gen/video_encoder.hpp"

#include <gtest/gtest.h>

namespace srt_sender {
namespace {

using Bytes = std::vector<std::uint8_t>;

// version 1, profile 66, length size 4, one SPS {0x67, 0xAA}, one PPS {0x68, 0xBB, 0xCC}
const Bytes RECORD{1, 66, 0, 30, 0xFF, 0xE1, 0, 2, 0x67, 0xAA, 1, 0, 3, 0x68, 0xBB, 0xCC};

// In RECORD the low two bits of 0xFF are 3, meaning 4-byte lengths, and the low five bits of 0xE1
// give one SPS. Its length 0, 2 covers 0x67, 0xAA; then a count of 1 and length 0, 3 cover the
// PPS. The expected bytes hold both with the 2-byte lengths replaced by start codes.
TEST(ReadAvcc, GivesTheParameterSetsAfterStartCodesAndTheLengthSize) {
    auto parameters = read_avcc(RECORD);
    ASSERT_TRUE(parameters) << parameters.error();
    EXPECT_EQ(parameters->length_size, 4);
    EXPECT_EQ(parameters->parameter_sets,
              (Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0xCC}));
}

TEST(ReadAvcc, RefusesBrokenRecords) {
    struct Case {
        const char* what;
        Bytes record;
    };
    Bytes version2 = RECORD;
    version2[0] = 2;
    Bytes three_byte_lengths = RECORD;
    // The low two bits become 2, which stands for 3-byte lengths.
    three_byte_lengths[4] = 0xFE;
    // The cuts follow RECORD's layout: 9 bytes end after the first of the SPS's two bytes, 10 end
    // just before the PPS count, and dropping the last byte leaves the PPS two of its three. The
    // final case is complete and well formed but counts no SPS and no PPS, which is refused as
    // well.
    const Case cases[] = {
        {"empty", {}},
        {"version 2", version2},
        {"3-byte lengths", three_byte_lengths},
        {"SPS cut short", Bytes(RECORD.begin(), RECORD.begin() + 9)},
        {"no PPS count", Bytes(RECORD.begin(), RECORD.begin() + 10)},
        {"PPS cut short", Bytes(RECORD.begin(), RECORD.end() - 1)},
        {"zero-length SPS", {1, 66, 0, 30, 0xFF, 0xE1, 0, 0, 0}},
        {"no parameter sets", {1, 66, 0, 30, 0xFF, 0xE0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(read_avcc(c.record)) << c.what;
    }
}

TEST(AppendAnnexB, PutsAStartCodeBeforeEveryNalUnit) {
    struct Case {
        std::uint8_t length_size;
        Bytes unit;
    };
    // The same two NAL units, of three bytes and one, are written below with 4-, 2- and 1-byte
    // lengths, so one expected result serves all the cases.
    const Bytes expected{0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x06};
    const Case cases[] = {
        {4, {0, 0, 0, 3, 0x65, 1, 2, 0, 0, 0, 1, 0x06}},
        {2, {0, 3, 0x65, 1, 2, 0, 1, 0x06}},
        {1, {3, 0x65, 1, 2, 1, 0x06}},
    };
    for (const Case& c : cases) {
        // Starts with a byte of its own, to show that the units are appended and that what was
        // there is kept.
        Bytes out{9};
        auto appended = append_annex_b(c.unit, c.length_size, out);
        ASSERT_TRUE(appended) << appended.error();
        Bytes with_prefix{9};
        with_prefix.insert(with_prefix.end(), expected.begin(), expected.end());
        EXPECT_EQ(out, with_prefix) << "length size " << int{c.length_size};
    }
}

TEST(AppendAnnexB, LeavesTheOutputAsItWasOnACutUnit) {
    // The first unit promises 5 bytes and has 2. The second holds one whole NAL unit and then 2
    // bytes where a 4-byte length should be, so it fails only after a good unit has been read. The
    // third has a zero length.
    const Bytes cut_units[] = {{0, 0, 0, 5, 0x65, 1}, {0, 0, 0, 1, 0x65, 0, 0}, {0, 0, 0, 0}};
    for (const Bytes& unit : cut_units) {
        Bytes out{7, 7};
        EXPECT_FALSE(append_annex_b(unit, 4, out));
        EXPECT_EQ(out, (Bytes{7, 7}));
    }
}

// The encoder the simulators use gives avcC and units that convert whole.
TEST(AnnexB, ConvertsWhatTheSimulatorsEncoderGives) {
    media_gen::VideoSettings settings;
    settings.width = 160;
    settings.height = 96;
    auto encoder = media_gen::VideoEncoder::open(settings);
    ASSERT_TRUE(encoder) << encoder.error();
    auto parameters = read_avcc(encoder->record());
    ASSERT_TRUE(parameters) << parameters.error();
    auto picture = media_gen::Picture::black(settings.width, settings.height);
    auto coded = encoder->encode(picture, true);
    ASSERT_TRUE(coded) << coded.error();
    // No flush comes first, so this also requires the H.264 encoder to hand over the picture from
    // the same call.
    ASSERT_FALSE(coded->empty());
    Bytes out;
    ASSERT_TRUE(append_annex_b(coded->front().data, parameters->length_size, out));
    // Starts with a start code, and holds a slice of an IDR picture (type 5).
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 1}));
    bool idr = false;
    // Matching 0, 0, 1 finds 3-byte start codes and the tail of 4-byte ones alike. The type is the
    // low five bits of the byte after it: 0x65 & 0x1f is 5. The bound keeps k + 3 inside the
    // buffer.
    for (std::size_t k = 0; k + 4 < out.size(); ++k) {
        idr =
            idr || (out[k] == 0 && out[k + 1] == 0 && out[k + 2] == 1 && (out[k + 3] & 0x1f) == 5);
    }
    EXPECT_TRUE(idr);
}

// HEVC too: the hvcC record's VPS, SPS and PPS (types 32, 33, 34) come out
// after start codes, and a key frame converts to an IRAP slice (types 16-23).
TEST(AnnexB, ConvertsWhatTheSimulatorsHevcEncoderGives) {
    media_gen::VideoSettings settings;
    settings.codec = media_gen::VideoCodec::hevc;
    settings.width = 160;
    settings.height = 96;
    auto encoder = media_gen::VideoEncoder::open(settings);
    ASSERT_TRUE(encoder) << encoder.error();
    auto parameters = read_hvcc(encoder->record());
    ASSERT_TRUE(parameters) << parameters.error();
    // Lists the NAL unit types in order. HEVC keeps the type in the six bits above the lowest one
    // of the first header byte, so 0x40 gives 32, a VPS.
    auto types = [](const Bytes& bytes) {
        std::vector<int> found;
        for (std::size_t k = 0; k + 4 < bytes.size(); ++k) {
            if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1) {
                found.push_back((bytes[k + 3] >> 1) & 0x3f);
            }
        }
        return found;
    };
    // Compares the whole list, so a missing, repeated or reordered set fails, and so does an extra
    // NAL unit.
    EXPECT_EQ(types(parameters->parameter_sets), (std::vector<int>{32, 33, 34}));
    auto picture = media_gen::Picture::black(settings.width, settings.height);
    auto coded = encoder->encode(picture, true);
    ASSERT_TRUE(coded) << coded.error();
    // The encoder may hold the picture back until it is flushed. The flushed packets go behind
    // those already given, so front() is the first one either way.
    auto rest = encoder->flush();
    ASSERT_TRUE(rest) << rest.error();
    coded->insert(coded->end(), rest->begin(), rest->end());
    ASSERT_FALSE(coded->empty());
    Bytes out;
    ASSERT_TRUE(append_annex_b(coded->front().data, parameters->length_size, out));
    bool irap = false;
    for (int type : types(out)) {
        irap = irap || (type >= 16 && type <= 23);
    }
    EXPECT_TRUE(irap);

    // A record cut anywhere in its arrays is refused.
    const auto& record = encoder->record();
    // The fixed part of an hvcC record is 23 bytes, the last being the number of arrays. So 22
    // stops just before that count, 26 after the first array's 3-byte header with no NAL unit
    // length yet, and size - 1 takes a byte off the last NAL unit.
    for (std::size_t size : {std::size_t{0}, std::size_t{22}, std::size_t{26}, record.size() - 1}) {
        EXPECT_FALSE(read_hvcc(std::span(record).first(size))) << size << " bytes";
    }
}

} // namespace
} // namespace srt_sender
