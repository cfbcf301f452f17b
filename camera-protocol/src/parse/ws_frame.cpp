#include "camera_protocol/ws.hpp"

#include <array>
#include <cstring>

namespace camera_protocol::ws {
namespace {

struct FrameHeader {
    std::uint8_t opcode = 0;
    bool fin = false;
    std::uint64_t length = 0;
    std::optional<MaskKey> mask;
};

IoResult<std::uint64_t> read_big_endian(ByteReader& reader, std::size_t size) {
    std::array<std::uint8_t, 8> bytes{};
    if (auto got = read_exact(reader, std::span(bytes).first(size)); !got) {
        return unexpected(std::move(got).error());
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

IoResult<FrameHeader> read_frame_header(ByteReader& reader) {
    std::array<std::uint8_t, 2> start{};
    if (auto got = read_exact(reader, start); !got) {
        return unexpected(std::move(got).error());
    }
    // The reserved bits are ignored: no extension is ever negotiated.
    FrameHeader frame;
    frame.opcode = start[0] & 0x0F;
    frame.fin = (start[0] & 0x80) != 0;
    frame.length = start[1] & 0x7F;
    if (frame.length >= 126) {
        auto length = read_big_endian(reader, frame.length == 126 ? 2 : 8);
        if (!length) {
            return unexpected(std::move(length).error());
        }
        frame.length = *length;
    }
    if ((start[1] & 0x80) != 0) {
        MaskKey key{};
        if (auto got = read_exact(reader, key); !got) {
            return unexpected(std::move(got).error());
        }
        frame.mask = key;
    }
    return frame;
}

// XORs `bytes` with the key repeated from its first byte, eight bytes at a
// time: byte by byte, masking was most of the cost of sending a picture.
void apply_mask(std::span<std::uint8_t> bytes, const MaskKey& key) {
    std::array<std::uint8_t, 8> pattern{};
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        pattern[k] = key[k % 4];
    }
    std::uint64_t word = 0;
    std::memcpy(&word, pattern.data(), sizeof word);
    std::size_t i = 0;
    for (; i + sizeof word <= bytes.size(); i += sizeof word) {
        std::uint64_t chunk = 0;
        std::memcpy(&chunk, bytes.data() + i, sizeof chunk);
        chunk ^= word;
        std::memcpy(bytes.data() + i, &chunk, sizeof chunk);
    }
    for (; i < bytes.size(); ++i) {
        bytes[i] ^= key[i % 4];
    }
}

} // namespace

// A control frame that arrives between the fragments of a data message is
// returned at once, and the fragments collected so far are dropped: the
// reader keeps no state between calls, so that it works on any ByteReader
// and a caller's loop stays a plain loop. The continuation frames that follow
// then fail with "continuation without a message", so the broken message ends
// the connection loudly instead of reaching the caller cut short or spliced.
// No party of this system fragments its messages.
IoResult<Message> read_message(ByteReader& reader, std::size_t limit) {
    Message message;
    bool collecting = false;
    while (true) {
        auto frame = read_frame_header(reader);
        if (!frame) {
            return unexpected(std::move(frame).error());
        }
        bool control = (frame->opcode & 0x08) != 0;
        if (control && (frame->length > MAX_CONTROL_PAYLOAD)) {
            return unexpected(invalid(CONTROL_FRAME_ERROR));
        }
        std::size_t collected = collecting ? message.payload.size() : 0;
        if (frame->length > static_cast<std::uint64_t>(limit - collected)) {
            return unexpected(invalid("hub message too long"));
        }
        auto length = static_cast<std::size_t>(frame->length);
        if (!control) {
            if (!collecting && frame->opcode == opcode::continuation) {
                return unexpected(invalid("continuation without a message"));
            }
            if (collecting && frame->opcode != opcode::continuation) {
                return unexpected(invalid("interleaved messages"));
            }
        }
        std::vector<std::uint8_t> control_payload;
        std::vector<std::uint8_t>& into = control ? control_payload : message.payload;
        std::size_t start = into.size();
        into.resize(start + length);
        std::span<std::uint8_t> payload = std::span(into).subspan(start);
        if (auto got = read_exact(reader, payload); !got) {
            return unexpected(std::move(got).error());
        }
        if (frame->mask) {
            apply_mask(payload, *frame->mask);
        }
        if (control) {
            return Message{frame->opcode, std::move(control_payload)};
        }
        if (!collecting) {
            message.opcode = frame->opcode;
            collecting = true;
        }
        if (frame->fin) {
            return message;
        }
    }
}

void encode_message(std::uint8_t opcode, std::span<const Bytes> parts,
                    const std::optional<MaskKey>& mask, std::vector<std::uint8_t>& out) {
    std::size_t total = 0;
    for (Bytes part : parts) {
        total += part.size();
    }
    out.clear();
    out.reserve(14 + total);
    out.push_back(static_cast<std::uint8_t>(0x80 | opcode));
    std::uint8_t mask_bit = mask ? 0x80 : 0x00;
    if (total < 126) {
        out.push_back(static_cast<std::uint8_t>(mask_bit | total));
    } else {
        std::size_t size = total < 65536 ? 2 : 8;
        out.push_back(static_cast<std::uint8_t>(mask_bit | (size == 2 ? 126 : 127)));
        for (std::size_t i = size; i-- > 0;) {
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(total) >> (8 * i)));
        }
    }
    if (!mask) {
        for (Bytes part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return;
    }
    out.insert(out.end(), mask->begin(), mask->end());
    const std::size_t payload_at = out.size();
    for (Bytes part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    apply_mask(std::span<std::uint8_t>(out).subspan(payload_at), *mask);
}

} // namespace camera_protocol::ws
