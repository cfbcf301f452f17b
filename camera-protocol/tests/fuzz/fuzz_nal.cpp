// NAL units as a peer's access units and records carry them: length-prefixed
// units (each view lies in the input and the units written again give the
// input back), Annex B streams, unit types, emulation prevention, and the
// avcC/hvcC records built from parameter sets.
#include "fuzz_support.hpp"

#include "camera_protocol/decoder_record.hpp"
#include "camera_protocol/nal.hpp"

#include <algorithm>
#include <vector>

namespace nal = camera_protocol::nal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes bytes(data, size);

    std::vector<nal::ByteView> units;
    if (nal::split_length_prefixed(bytes, units)) {
        for (nal::ByteView unit : units) {
            fuzz::check(fuzz::inside(unit, bytes), "a unit lies within the access unit");
            (void)nal::h264_unit_type(unit);
            (void)nal::hevc_unit_type(unit);
        }
        fuzz::check(nal::length_prefixed(units) == std::vector(bytes.begin(), bytes.end()),
                    "the units written again give the access unit");
    } else {
        fuzz::check(units.empty(), "a refused access unit gives no units");
    }

    std::size_t total = 0;
    for (nal::ByteView unit : nal::annex_b_units(bytes)) {
        fuzz::check(!unit.empty() && fuzz::inside(unit, bytes), "an Annex B unit lies within");
        total += unit.size();
        std::vector<std::uint8_t> plain = nal::unescape_rbsp(unit);
        fuzz::check(plain.size() <= unit.size(), "unescaping only removes bytes");
        std::vector<std::uint8_t> prefixed;
        nal::append_length_prefixed(prefixed, unit);
        std::vector<nal::ByteView> one;
        fuzz::check(nal::split_length_prefixed(prefixed, one) && one.size() == 1 &&
                        std::ranges::equal(one.front(), unit),
                    "a prefixed unit splits back");
    }
    fuzz::check(total <= bytes.size(), "Annex B units do not overlap");

    for (auto record : {nal::avcc_record(bytes), nal::hvcc_record(bytes)}) {
        if (record) {
            fuzz::check(!record->empty(), "a record has bytes");
        } else {
            fuzz::check(!record.error().empty(), "a refusal has a text");
        }
    }
    return 0;
}
