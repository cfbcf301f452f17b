// Linux: the interactive-video class is DSCP AF41 in the IP header's TOS byte.
#include "sender_socket.hpp"

#include <chrono>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace camera_protocol::sender::detail {
namespace {

constexpr int SEND_BUFFER_BYTES = 65'536;
constexpr int NOT_SENT_LOW_WATER_BYTES = 16'384;
constexpr int DSCP_AF41 = 34;
constexpr auto WRITE_TIMEOUT = std::chrono::seconds(2);

bool set_int(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

} // namespace

bool apply_sender_socket_options(Socket& socket) {
    const int fd = socket.fd();
    set_int(fd, SOL_SOCKET, SO_SNDBUF, SEND_BUFFER_BYTES);
    // Keeps unsent data in the kernel low: the socket polls as writable only while less than this
    // is waiting.
    set_int(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, NOT_SENT_LOW_WATER_BYTES);
    // DSCP fills the upper six bits of the TOS byte, so 34 becomes 136 (0x88) and the two ECN bits
    // stay 0. Only this option's outcome reaches the caller.
    const bool interactive = set_int(fd, IPPROTO_IP, IP_TOS, DSCP_AF41 << 2);
    (void)socket.set_nodelay(true);
    (void)socket.set_write_timeout(WRITE_TIMEOUT);
    return interactive;
}

} // namespace camera_protocol::sender::detail
