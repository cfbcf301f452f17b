// What the blocking resolver and the one with a time limit share.
#pragma once

#include "camera_protocol/socket.hpp"

#include <netdb.h>
#include <string>
#include <string_view>
#include <vector>

namespace camera_protocol {

struct HostPort {
    std::string host;
    std::string port;
};

// "host:port", "[v6]:port": the host and a port number of at most 65535.
IoResult<HostPort> split_host_port(std::string_view authority);
// The resolver's answer as socket addresses.
IoResult<std::vector<SocketAddress>> addresses_of(const addrinfo* found);
// The resolver's error status (and errno for EAI_SYSTEM) as an error.
IoError resolver_error(int status, int errno_value);

} // namespace camera_protocol
