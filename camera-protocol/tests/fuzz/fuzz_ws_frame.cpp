// WebSocket frames as a peer sends them: `ws::read_message` over bytes in
// memory with a message limit taken from the input, message after message.
#include "fuzz_support.hpp"

#include "camera_protocol/ws.hpp"

#include <vector>

namespace ws = camera_protocol::ws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input({data, size});
    // Limits from 0 to 65,535 bytes: small enough to refuse the seeds' larger
    // messages now and then.
    const std::size_t limit = input.u16();
    camera_protocol::SliceReader reader(input.rest());
    std::vector<std::uint8_t> frame;
    std::uint8_t key_byte = 0;
    while (true) {
        std::size_t before = reader.remaining();
        auto message = ws::read_message(reader, limit);
        if (!message) {
            return 0;
        }
        fuzz::check(reader.remaining() < before, "a message consumes bytes");
        fuzz::check(message->opcode <= 15, "an opcode has four bits");
        bool control = (message->opcode & 0x08) != 0;
        fuzz::check(!control || message->payload.size() <= ws::MAX_CONTROL_PAYLOAD,
                    "a control message holds at most 125 bytes");
        fuzz::check(message->payload.size() <= limit, "a message keeps within the limit");
        fuzz::check(control || message->opcode != ws::opcode::continuation,
                    "a data message has a data opcode");

        // Written again as one frame, masked or not, it reads back the same.
        ws::Bytes parts[] = {message->payload};
        std::optional<ws::MaskKey> mask;
        if (++key_byte % 2 == 0) {
            mask = ws::MaskKey{key_byte, 0x5a, 0x00, 0xff};
        }
        ws::encode_message(message->opcode, parts, mask, frame);
        camera_protocol::SliceReader again(frame);
        auto reread = ws::read_message(again, limit);
        fuzz::check(reread.has_value() && *reread == *message, "a message round-trips");
        fuzz::check(again.remaining() == 0, "an encoded message is read whole");
    }
}
