// The binary messages of every party, decoded from a peer's bytes: what a
// camera sends, what a hub sends a camera, what a viewer sends a hub and what
// a hub sends a viewer. Whatever decodes encodes to bytes that decode to the
// same message and encode to the same bytes again.
#include "fuzz_support.hpp"

#include "camera_protocol/wire_hub.hpp"

#include <vector>

namespace wire = camera_protocol::wire;

namespace {

// Messages are compared by their encoding: a Controls' floats may be NaN.
template <class Message> void round_trip(fuzz::Bytes bytes) {
    auto decoded = Message::decode(bytes);
    if (!decoded) {
        fuzz::check(!decoded.error().text().empty(), "an error has a text");
        return;
    }
    if constexpr (std::is_same_v<Message, wire::ViewerToHub>) {
        if (!*decoded) {
            return; // not a viewer's tag
        }
    }
    const auto& message = [&]() -> const Message& {
        if constexpr (std::is_same_v<Message, wire::ViewerToHub>) {
            return **decoded;
        } else {
            return *decoded;
        }
    }();
    if constexpr (!std::is_same_v<Message, wire::ViewerToHub>) {
        if (message.template get_if<wire::Unknown>()) {
            std::vector<std::uint8_t> nothing;
            Message::encode(message, nothing);
            fuzz::check(nothing.empty(), "an unknown message encodes to nothing");
            return;
        }
        if constexpr (!std::is_same_v<Message, wire::HubMessage>) {
            if (const auto* frame = message.template get_if<wire::Frame>()) {
                fuzz::check(fuzz::inside(frame->data, bytes), "a Frame's data views the input");
            }
        }
    }
    std::vector<std::uint8_t> encoded;
    Message::encode(message, encoded);
    fuzz::check(!encoded.empty(), "a known message encodes to bytes");
    auto again = Message::decode(encoded);
    fuzz::check(again.has_value(), "an encoded message decodes");
    std::vector<std::uint8_t> reencoded;
    if constexpr (std::is_same_v<Message, wire::ViewerToHub>) {
        fuzz::check(again->has_value(), "an encoded viewer message is one");
        fuzz::check((*again)->kind.index() == message.kind.index(), "the same kind");
        Message::encode(**again, reencoded);
    } else {
        fuzz::check(again->kind.index() == message.kind.index(), "the same kind");
        Message::encode(*again, reencoded);
    }
    fuzz::check(reencoded == encoded, "a message round-trips");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Bytes bytes(data, size);
    round_trip<wire::CameraMessage>(bytes);
    round_trip<wire::HubMessage>(bytes);
    round_trip<wire::ViewerToHub>(bytes);
    round_trip<wire::HubToViewer>(bytes);
    return 0;
}
