// The message reader's scan of frame headers: where the first message of the
// received bytes ends, found again when the bytes arrive piece by piece, and
// agreeing with the frame reader's own reading of those bytes.
#include "fuzz_support.hpp"

#include "camera_protocol/message_reader.hpp"
#include "camera_protocol/ws.hpp"

#include <variant>
#include <vector>

namespace mr = camera_protocol::message_reader;
namespace ws = camera_protocol::ws;

namespace {

bool same(const mr::Scan& a, const mr::Scan& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* complete = std::get_if<mr::Complete>(&a)) {
        const auto& other = std::get<mr::Complete>(b);
        return complete->size == other.size && complete->plain_opcode == other.plain_opcode &&
               complete->payload_offset == other.payload_offset;
    }
    if (const auto* bad = std::get_if<mr::BadFrame>(&a)) {
        return std::string_view(bad->reason) == std::get<mr::BadFrame>(b).reason;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input({data, size});
    // The step by which the bytes "arrive" in the resumed scan.
    const std::size_t step = 1 + input.u8() % 64;
    const fuzz::Bytes bytes = input.rest();

    const mr::Scan whole = mr::scan_message(bytes);

    // Scanned as the bytes arrive, resuming each time: the first answer that
    // is not NeedMore is the one the whole bytes give.
    mr::ScanProgress progress;
    for (std::size_t have = std::min(step, bytes.size());;
         have = std::min(have + step, bytes.size())) {
        mr::Scan partial = mr::scan_message(bytes.first(have), progress);
        fuzz::check(progress.offset <= have, "the scan resumes within the bytes");
        if (!std::holds_alternative<mr::NeedMore>(partial) || have == bytes.size()) {
            fuzz::check(same(partial, whole), "a resumed scan agrees with a whole scan");
            break;
        }
    }

    camera_protocol::SliceReader reader(bytes);
    if (const auto* complete = std::get_if<mr::Complete>(&whole)) {
        fuzz::check(complete->size <= bytes.size() && complete->size >= 2,
                    "a complete message lies within the bytes");
        fuzz::check(complete->payload_offset <= complete->size, "the payload lies within it");
        auto message = ws::read_message(reader, mr::MAX_PAYLOAD_BYTES);
        if (complete->plain_opcode) {
            fuzz::check(message.has_value(), "a plain message reads");
            fuzz::check(message->opcode == *complete->plain_opcode, "a plain message's opcode");
            fuzz::check(
                std::ranges::equal(message->payload,
                                   bytes.subspan(complete->payload_offset,
                                                 complete->size - complete->payload_offset)),
                "a plain message's payload is in place");
        }
        if (message) {
            fuzz::check(bytes.size() - reader.remaining() == complete->size,
                        "the frame reader ends where the scan does");
        }
    } else if (!std::holds_alternative<mr::NeedMore>(whole)) {
        // Too long or a bad frame: the frame reader refuses these bytes too.
        fuzz::check(!ws::read_message(reader, mr::MAX_PAYLOAD_BYTES).has_value(),
                    "what the scan refuses does not read");
    }
    return 0;
}
