#include "dnssd/browsed_phone.hpp"

#include <arpa/inet.h>

namespace obs_camera_plugin::dnssd {

std::string printable(const sockaddr_in& address) {
    const std::uint32_t ip = ntohl(address.sin_addr.s_addr);
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
           std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff) + ":" +
           std::to_string(ntohs(address.sin_port));
}

} // namespace obs_camera_plugin::dnssd
