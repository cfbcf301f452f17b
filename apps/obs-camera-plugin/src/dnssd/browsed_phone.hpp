// A phone found on the network by the DNS-SD browse, and the browse as the
// direct service calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <tuple>
#include <vector>

namespace obs_camera_plugin::dnssd {

// One phone as the browse reports it.
struct BrowsedPhone {
    std::string name{};    // the phone's display name (the instance name)
    std::string id{};      // the camera id from the TXT entry "id"
    sockaddr_in address{}; // IPv4 address and port, network byte order as sockaddr_in keeps them

    // Host byte order views of the address.
    std::uint32_t ipv4() const { return ntohl(address.sin_addr.s_addr); }
    std::uint16_t port() const { return ntohs(address.sin_port); }
};

// The network browse: the phones currently found.
using BrowseFn = std::function<std::vector<BrowsedPhone>()>;

// Makes an IPv4 socket address from host-order parts.
inline sockaddr_in ipv4_address(std::uint32_t host_order_ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host_order_ip);
    address.sin_port = htons(port);
    return address;
}

// "a.b.c.d:port".
std::string printable(const sockaddr_in& address);

// An IPv4 socket address as a comparable key: (address, port), host order.
struct AddressKey {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;

    static AddressKey of(const sockaddr_in& address) {
        return AddressKey{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    }
    friend bool operator==(const AddressKey&, const AddressKey&) = default;
    friend auto operator<=>(const AddressKey&, const AddressKey&) = default;
};

} // namespace obs_camera_plugin::dnssd
