// Where the multiplexer is: its standard socket, or the local address
// USBMUXD_SOCKET_ADDRESS names. Only this computer is ever dialled: the
// multiplexer hands out connections to the phones, so a remote one would put
// the phones' streams in a stranger's hands.
#include "camera_protocol/usbmux.hpp"

#include <charconv>

namespace camera_protocol::usbmux {
namespace {

constexpr std::string_view UNIX_PREFIX = "UNIX:";

IoError refused(std::string_view variable) {
    return io_error(IoKind::invalid_input, std::string(ADDRESS_VARIABLE) +
                                               " must be UNIX:/path, 127.0.0.1:port or "
                                               "localhost:port, not \"" +
                                               std::string(variable) + "\"");
}

std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number == 0 ||
        number > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(number);
}

} // namespace

IoResult<ServiceAddress> service_address(std::optional<std::string_view> variable) {
    if (!variable || variable->empty()) {
        return ServiceAddress{ServiceAddress::Kind::unix_path, std::string(SOCKET_PATH), 0};
    }
    std::string_view text = *variable;
    if (text.starts_with(UNIX_PREFIX)) {
        std::string_view path = text.substr(UNIX_PREFIX.size());
        if (!path.starts_with('/')) {
            return unexpected(refused(text));
        }
        return ServiceAddress{ServiceAddress::Kind::unix_path, std::string(path), 0};
    }
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return unexpected(refused(text));
    }
    std::string_view host = text.substr(0, colon);
    auto port = port_number(text.substr(colon + 1));
    if ((host != "127.0.0.1" && host != "localhost") || !port) {
        return unexpected(refused(text));
    }
    // "localhost" is taken to mean 127.0.0.1 rather than asking the
    // resolver, which could answer with any address.
    return ServiceAddress{ServiceAddress::Kind::tcp, {}, *port};
}

} // namespace camera_protocol::usbmux
