// What the USB multiplexer (or whatever serves its socket) sends: framed
// property lists read one after another, and the property-list reader on the
// raw bytes. A dictionary of strings, integers and dictionaries that it reads
// is written again by the multiplexer simulator's writer and reads the same.
#include "fuzz_support.hpp"

#include "camera_protocol/usbmux.hpp"
#include "plist_text.hpp"

#include <optional>
#include <vector>

namespace usbmux = camera_protocol::usbmux;

namespace {

// The value as the simulator's writer takes it, when it can write it.
std::optional<std::vector<usbmux_sim::PlistEntry>> writable(const usbmux::Value& value) {
    const usbmux::Value::Dict* dict = value.dict();
    if (dict == nullptr) {
        return std::nullopt;
    }
    std::vector<usbmux_sim::PlistEntry> entries;
    for (const usbmux::Value::Entry& entry : *dict) {
        if (const auto* text = entry.value.string()) {
            entries.push_back({entry.key, *text});
        } else if (const auto* number = entry.value.integer()) {
            entries.push_back({entry.key, *number});
        } else if (auto inner = writable(entry.value)) {
            entries.push_back({entry.key, std::move(*inner)});
        } else {
            return std::nullopt;
        }
    }
    return entries;
}

void parsed(const usbmux::Value& value) {
    if (auto entries = writable(value)) {
        auto again = usbmux::parse(usbmux_sim::plist_document(*entries));
        fuzz::check(again.has_value() && *again == value, "a property list round-trips");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes bytes(data, size);

    if (auto value = usbmux::parse(fuzz::text(bytes))) {
        parsed(*value);
    }

    camera_protocol::SliceReader reader(bytes);
    while (true) {
        std::size_t before = reader.remaining();
        auto reply = usbmux::read(reader);
        if (!reply) {
            break;
        }
        fuzz::check(before - reader.remaining() >= usbmux::HEADER_BYTES, "a reply has its header");
        parsed(*reply);
    }
    // The same bytes as one reply's answer.
    camera_protocol::SliceReader once(bytes);
    (void)usbmux::result(once);
    return 0;
}
