#include "request.hpp"

namespace usbmux_sim {
namespace {

using camera_protocol::usbmux::Value;

std::optional<std::uint64_t> integer(const Value& plist, std::string_view key) {
    const Value* found = plist.get(key);
    if (found == nullptr || found->integer() == nullptr) {
        return std::nullopt;
    }
    return *found->integer();
}

} // namespace

std::optional<Request> request_from(const Value& plist) {
    const Value* type = plist.get("MessageType");
    if (type == nullptr || type->string() == nullptr) {
        return std::nullopt;
    }
    return Request{*type->string(), integer(plist, "DeviceID"), integer(plist, "PortNumber")};
}

std::optional<std::uint16_t> connect_port(std::uint64_t sent) {
    if (sent > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((sent & 0xFF) << 8 | sent >> 8);
}

} // namespace usbmux_sim
