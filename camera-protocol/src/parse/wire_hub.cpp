/*
 * Turns hub-to-camera messages, and those passed between hub and viewer, into bytes and back. The
 * first byte of a message gives its kind: 0x81 to 0x87 from hub to camera, 0xC1 to 0xC3 from
 * viewer to hub, 0xC8 to 0xCA from hub to viewer. Encoding visits the variant inside a message and
 * calls the overload for its kind, which appends to the caller's buffer. Decoding checks the
 * length before it reads a field, then the range of flags and choices, and returns an error rather
 * than a partly filled message. The length checks are minimums, so extra bytes at the end are
 * ignored.
 */
#include "camera_protocol/wire_hub.hpp"

#include "wire_bytes.hpp"

namespace camera_protocol::wire {

using namespace bytes;

namespace {

// What a Control command carries after its code.
enum class Shape { choice, two_floats, one_float, nothing, number, float_and_flag };

// Encoding, decoding and comparison all take a command's layout from here, so moving a code to
// another case changes the three together. A code that carries data but has no case would be sent
// and compared without it.
Shape shape_of(std::uint8_t code) {
    switch (code) {
    case 0: // lens
    case 1: // focus mode
    case 5: // flags
    case 11:
    case 13:
    case 17:
        return Shape::choice;
    case 2:
        return Shape::two_floats;
    case 3:
    case 4:
    case 10:
    case 14:
    case 15:
        return Shape::one_float;
    case 8:
    case 12:
        return Shape::number;
    case 9:
        return Shape::float_and_flag;
    default: // 6, 7, 16 (and codes this side does not know)
        return Shape::nothing;
    }
}

// Length of the whole Control message for a command.
std::size_t control_len(Shape shape) {
    // Two bytes for type and code, then the payload: 1 for a choice or flag, 4 for a float, 2 for
    // a number. A float with a flag thus takes 2 + 4 + 1 = 7.
    switch (shape) {
    case Shape::choice:
        return 3;
    case Shape::two_floats:
        return 10;
    case Shape::one_float:
        return 6;
    case Shape::number:
        return 4;
    case Shape::float_and_flag:
        return 7;
    case Shape::nothing:
        break;
    }
    return 2;
}

// The largest value the choice byte of a command may hold.
std::uint8_t choice_max(std::uint8_t code) {
    // Code 0 accepts 0 to 3 and code 1 accepts 0 to 2. For the other codes the byte is a flag, 0
    // or 1.
    return code == 0 ? 3 : code == 1 ? 2 : 1;
}

// Must split the codes as choice_max does, or the error would name the wrong kind of value.
WireError choice_error(std::uint8_t code) {
    return code == 0 ? UNKNOWN_LENS : code == 1 ? UNKNOWN_FOCUS_MODE : NOT_A_FLAG;
}

WireResult<HubMessage> fail(WireError error) {
    return unexpected(error);
}

// Builds the message inside the result: moving a whole HubMessage into the
// result makes GCC 12 report a string "may be used uninitialized" under the
// sanitizers, and clang does not initialise an aggregate from parentheses, so
// the kind is put into the result's default message.
template <class K> WireResult<HubMessage> ok(K kind) {
    WireResult<HubMessage> result;
    result->kind.template emplace<K>(std::move(kind));
    return result;
}

// Expects b[0] to have been read already as 0x85; only the bytes after it are checked here.
WireResult<HubMessage> decode_control(Bytes b) {
    if (b.size() < 2) {
        return fail(TRUNCATED);
    }
    std::uint8_t code = b[1];
    // Has to come before shape_of, which would give such a code the shape nothing and let it pass
    // as a valid Control. The Unknown holds the type byte 0x85, not the command code.
    if (code > Command::MAX_CODE) {
        return ok(Unknown{b[0]});
    }
    Shape shape = shape_of(code);
    if (b.size() < control_len(shape)) {
        return fail(TRUNCATED);
    }
    Command command;
    command.code = code;
    switch (shape) {
    case Shape::choice:
        command.choice = b[2];
        break;
    case Shape::two_floats:
        command.first = f32(b, 2);
        command.second = f32(b, 6);
        break;
    case Shape::one_float:
        command.first = f32(b, 2);
        break;
    case Shape::number:
        command.number = u16(b, 2);
        break;
    case Shape::float_and_flag:
        command.first = f32(b, 2);
        command.choice = b[6];
        break;
    case Shape::nothing:
        break;
    }
    // One check serves all shapes. Commands without a choice byte keep the default choice, which
    // must therefore stay within 0 to 1 for them to pass.
    if (command.choice > choice_max(code)) {
        return fail(choice_error(code));
    }
    return ok(Control{command});
}

WireResult<HubToViewer> fail_viewer(WireError error) {
    return unexpected(error);
}

} // namespace

// Compares just the fields that the code puts on the wire, so leftovers in unused fields do not
// make two commands differ. The floats are compared exactly, and a NaN makes a command unequal
// even to itself.
bool operator==(const Command& a, const Command& b) {
    if (a.code != b.code) {
        return false;
    }
    switch (shape_of(a.code)) {
    case Shape::choice:
        return a.choice == b.choice;
    case Shape::two_floats:
        return a.first == b.first && a.second == b.second;
    case Shape::one_float:
        return a.first == b.first;
    case Shape::number:
        return a.number == b.number;
    case Shape::float_and_flag:
        return a.first == b.first && a.choice == b.choice;
    case Shape::nothing:
        break;
    }
    return true;
}

// ---- Hub to camera ------------------------------------------------------

void encode(const Pong& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0x81);
    put_u32(out, m.seq);
    put_u64(out, m.echo_us);
    put_u64(out, m.hub_us);
}

void encode(const KeyFrameRequest&, std::vector<std::uint8_t>& out) {
    put_u8(out, 0x82);
}

void encode(const BitRate& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0x83);
    put_u32(out, m.bits_per_second);
}

void encode(const HubStats& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0x84);
    put_u32(out, m.frames);
    put_u32(out, m.missing);
    put_u32(out, m.median_delay_us);
    put_u32(out, m.p95_delay_us);
    put_u32(out, m.max_gap_us);
    put_u8(out, static_cast<std::uint8_t>(m.signal));
}

void encode(const Control& m, std::vector<std::uint8_t>& out) {
    const Command& c = m.command;
    put_u8(out, 0x85);
    put_u8(out, c.code);
    // Order and widths must match decode_control: the second float, or the flag after one float,
    // is read back at offset 6.
    switch (shape_of(c.code)) {
    case Shape::choice:
        put_u8(out, c.choice);
        break;
    case Shape::two_floats:
        put_f32(out, c.first);
        put_f32(out, c.second);
        break;
    case Shape::one_float:
        put_f32(out, c.first);
        break;
    case Shape::number:
        put_u16(out, c.number);
        break;
    case Shape::float_and_flag:
        put_f32(out, c.first);
        put_u8(out, c.choice);
        break;
    case Shape::nothing:
        break;
    }
}

void encode(const HubName& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0x86);
    put_str8(out, m.name);
}

void encode(const SoundWanted& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0x87);
    put_u8(out, m.wanted ? 1 : 0);
}

WireResult<HubMessage> HubMessage::decode(std::span<const std::uint8_t> b) {
    if (b.empty()) {
        return fail(EMPTY_MESSAGE);
    }
    switch (b[0]) {
    case 0x81:
        if (b.size() < 21) {
            return fail(TRUNCATED);
        }
        // The offsets follow from the field sizes: type 1, seq 4, then two times of 8 bytes, so
        // the fields start at 1, 5 and 13 and the message ends at 21.
        return ok(Pong{.seq = u32(b, 1), .echo_us = u64(b, 5), .hub_us = u64(b, 13)});
    case 0x82:
        return ok(KeyFrameRequest{});
    case 0x83:
        if (b.size() < 5) {
            return fail(TRUNCATED);
        }
        return ok(BitRate{u32(b, 1)});
    case 0x84:
        if (b.size() < 22) {
            return fail(TRUNCATED);
        }
        // Checked before the cast below, so that no Signal is made from a number outside 1 to 3.
        if (b[21] < 1 || b[21] > 3) {
            return fail(UNKNOWN_SIGNAL);
        }
        return ok(HubStats{.frames = u32(b, 1),
                           .missing = u32(b, 5),
                           .median_delay_us = u32(b, 9),
                           .p95_delay_us = u32(b, 13),
                           .max_gap_us = u32(b, 17),
                           .signal = static_cast<Signal>(b[21])});
    case 0x85:
        return decode_control(b);
    case 0x86: {
        // Starts at 1 to skip the type byte. The reader does its own length checking, and its
        // error is passed on unchanged.
        Reader reader{b, 1};
        auto name = Reader::str8(reader);
        if (!name) {
            return fail(name.error());
        }
        return ok(HubName{std::move(*name)});
    }
    case 0x87:
        if (b.size() < 2) {
            return fail(TRUNCATED);
        }
        if (b[1] > 1) {
            return fail(NOT_A_FLAG);
        }
        return ok(SoundWanted{b[1] == 1});
    default:
        // An unfamiliar type is a successful result, not an error, so the caller can tell it from
        // a damaged message.
        return ok(Unknown{b[0]});
    }
}

void HubMessage::encode(const HubMessage& message, std::vector<std::uint8_t>& out) {
    // The wire:: prefix is needed: a plain encode would find this class's own member and hide the
    // overloads for the kinds. Each alternative of the variant needs such an overload, or the
    // visit does not compile.
    std::visit([&](const auto& kind) { wire::encode(kind, out); }, message.kind);
}

std::vector<std::uint8_t> HubMessage::to_vec(const HubMessage& message) {
    std::vector<std::uint8_t> out;
    // Just a starting capacity. The fixed layouts need at most 22 bytes, and a longer HubName
    // makes the vector grow.
    out.reserve(26);
    encode(message, out);
    return out;
}

// ---- Viewer to hub ------------------------------------------------------

void encode(const Sound& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0xC1);
    put_u8(out, m.wanted ? 1 : 0);
}

void encode(const Ready& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0xC2);
    put_u32(out, m.task);
}

void encode(const Done& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0xC3);
    put_u32(out, m.task);
}

void ViewerToHub::encode(const ViewerToHub& message, std::vector<std::uint8_t>& out) {
    std::visit([&](const auto& kind) { wire::encode(kind, out); }, message.kind);
}

std::vector<std::uint8_t> ViewerToHub::to_vec(const ViewerToHub& message) {
    std::vector<std::uint8_t> out;
    out.reserve(5);
    encode(message, out);
    return out;
}

// Has three outcomes: an error for a broken message, an empty optional for a type not handled
// here, and a message otherwise. Callers must check both layers before using the value.
WireResult<std::optional<ViewerToHub>> ViewerToHub::decode(std::span<const std::uint8_t> b) {
    using Result = WireResult<std::optional<ViewerToHub>>;
    if (b.empty()) {
        return Result(unexpected(EMPTY_MESSAGE));
    }
    switch (b[0]) {
    case 0xC1:
        if (b.size() < 2) {
            return Result(unexpected(TRUNCATED));
        }
        if (b[1] > 1) {
            return Result(unexpected(NOT_A_FLAG));
        }
        return std::optional(ViewerToHub{Sound{b[1] == 1}});
    case 0xC2:
    case 0xC3:
        if (b.size() < 5) {
            return Result(unexpected(TRUNCATED));
        }
        // Ready and Done share one layout, type and task number, so a single length check covers
        // both and the type byte picks the kind.
        return std::optional(b[0] == 0xC2 ? ViewerToHub{Ready{u32(b, 1)}}
                                          : ViewerToHub{Done{u32(b, 1)}});
    default:
        return std::optional<ViewerToHub>();
    }
}

// ---- Hub to viewer ------------------------------------------------------

void encode(const Clip& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0xC8);
    put_u32(out, m.task);
    put_u64(out, m.from_us);
    put_u64(out, m.to_us);
    put_u8(out, m.speed);
}

void encode(const Play& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0xC9);
    put_u32(out, m.task);
}

void encode(const End& m, std::vector<std::uint8_t>& out) {
    put_u8(out, 0xCA);
    put_u32(out, m.task);
}

// Tries the three replay types first and hands everything else, an empty input included, to the
// camera decoder.
WireResult<HubToViewer> HubToViewer::decode(std::span<const std::uint8_t> b) {
    if (!b.empty() && b[0] == 0xC8) {
        if (b.size() < 21) {
            return fail_viewer(TRUNCATED);
        }
        // The speed byte may be absent: a message of exactly 21 bytes gets speed 100, while a
        // longer one must hold 1 to 100 at offset 21. The encoder writes the byte every time,
        // giving 22.
        std::uint8_t speed = b.size() == 21 ? 100 : b[21];
        if (speed < 1 || speed > 100) {
            return fail_viewer(BAD_REPLAY_SPEED);
        }
        return HubToViewer{
            Clip{.task = u32(b, 1), .from_us = u64(b, 5), .to_us = u64(b, 13), .speed = speed}};
    }
    if (!b.empty() && (b[0] == 0xC9 || b[0] == 0xCA)) {
        if (b.size() < 5) {
            return fail_viewer(TRUNCATED);
        }
        return b[0] == 0xC9 ? HubToViewer{Play{u32(b, 1)}} : HubToViewer{End{u32(b, 1)}};
    }
    auto camera = CameraMessage::decode(b);
    if (!camera) {
        return fail_viewer(camera.error());
    }
    // Moves the camera message's kind into the wider variant, so HubToViewer must be constructible
    // from each kind a CameraMessage can hold.
    return std::visit([](auto&& kind) { return HubToViewer{std::move(kind)}; },
                      std::move(camera->kind));
}

void HubToViewer::encode(const HubToViewer& message, std::vector<std::uint8_t>& out) {
    std::visit([&](const auto& kind) { wire::encode(kind, out); }, message.kind);
}

} // namespace camera_protocol::wire
