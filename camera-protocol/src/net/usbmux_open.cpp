// Opening a connection to the multiplexer, at the address that
// parse/usbmux_address.cpp finds.
#include "camera_protocol/usbmux.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>

namespace camera_protocol::usbmux {
namespace {

// A multiplexer that does not take the connection within this is not there.
constexpr auto CONNECT_LIMIT = std::chrono::seconds(2);

SocketAddress loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SocketAddress result;
    std::memcpy(&result.storage, &address, sizeof address);
    result.length = sizeof address;
    return result;
}

} // namespace

IoResult<Socket> open(const Cancelled& cancelled) {
    const char* variable = std::getenv(std::string(ADDRESS_VARIABLE).c_str());
    auto address =
        service_address(variable ? std::optional<std::string_view>(variable) : std::nullopt);
    if (!address) {
        return unexpected(std::move(address).error());
    }
    if (address->kind == ServiceAddress::Kind::tcp) {
        return Socket::connect_tcp(loopback(address->port), CONNECT_LIMIT, cancelled);
    }
    return Socket::connect_unix(address->path, CONNECT_LIMIT, cancelled);
}

} // namespace camera_protocol::usbmux
