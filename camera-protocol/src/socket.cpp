/*
 * Opens, accepts and operates TCP and Unix-domain stream sockets, handing system call failures
 * back as IoResult values. A client turns text into addresses with resolve and passes one to
 * connect_tcp, or goes straight to connect_unix; a server binds a Listener and takes connected
 * Sockets from accept. A Socket owns its descriptor, with -1 standing for none, and moving it
 * hands that ownership on. Connecting over TCP and accepting are bounded by poll, while later
 * reads and writes block within the limits set on the socket. A Unix listener also owns its path
 * in the file system and removes it at the end.
 */
#include "camera_protocol/socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <unistd.h>

namespace camera_protocol {
namespace {

// No timeout yields a zero timeval, and a negative one is treated like zero. The count is in
// microseconds: 1,500,000 becomes 1 second and 500,000 microseconds.
timeval to_timeval(std::optional<Duration> timeout) {
    timeval value{};
    if (timeout) {
        auto us = std::max<std::int64_t>(timeout->count(), 0);
        // A zero timeval means "no limit" to the kernel; keep a tiny limit instead.
        if (us == 0) {
            us = 1;
        }
        value.tv_sec = static_cast<time_t>(us / 1'000'000);
        value.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    }
    return value;
}

// Rounds up, so that a short wait does not become 0 and return at once: 1 microsecond gives (1 +
// 999) / 1000 = 1 ms. Zero stays 0, a single check without waiting, and the cap keeps the result
// within an int.
int poll_millis(Duration timeout) {
    auto ms = (std::max<std::int64_t>(timeout.count(), 0) + 999) / 1000;
    return static_cast<int>(std::min<std::int64_t>(ms, 1 << 30));
}

// Descriptors are close-on-exec so that a program OBS starts inherits none.
void set_cloexec(int fd) {
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

IoResult<Socket> new_socket(int family) {
#ifdef SOCK_CLOEXEC
    // Setting the flag at creation leaves no gap in which another thread could start a program
    // that inherits the descriptor; set_cloexec below covers systems without the flag.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(family, SOCK_STREAM, 0);
#endif
    if (fd < 0) {
        return unexpected(os_error(errno));
    }
    set_cloexec(fd);
#ifdef SO_NOSIGPIPE
    // Where this option exists, writing to a connection the peer has closed returns an error
    // instead of raising SIGPIPE, which would end the process by default.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return Socket(fd);
}

IoResult<sockaddr_un> make_unix_address(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills the whole array is refused too, because the last byte must stay zero to
    // terminate it.
    if (path.size() >= sizeof address.sun_path) {
        return unexpected(io_error(IoKind::invalid_input, "path must be shorter than SUN_LEN"));
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A new Unix-domain socket and the address of `path` for it.
IoResult<std::pair<Socket, sockaddr_un>> new_unix_socket(std::string_view path) {
    // The path is checked before a descriptor is opened, so a path that is too long costs no
    // socket.
    auto address = make_unix_address(path);
    if (!address) {
        return unexpected(std::move(address).error());
    }
    auto made = new_socket(AF_UNIX);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    return std::pair<Socket, sockaddr_un>(std::move(made).value(), *address);
}

} // namespace

// Splits "host:port" and looks the host up, which may block on name resolution. "hub:4000" gives
// host "hub" and port "4000"; the addresses keep the order the system returned them in.
IoResult<std::vector<SocketAddress>> resolve(std::string_view authority) {
    std::string host;
    std::string port;
    // Brackets enclose an IPv6 literal, whose own colons would otherwise be confused with the one
    // before the port.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
        }
        host = std::string(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
        }
        port = std::string(rest.substr(1));
    } else {
        auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
        }
        host = std::string(authority.substr(0, colon));
        port = std::string(authority.substr(colon + 1));
    }
    // The order matters: the digit test rules out the signs and spaces stoul would accept, and the
    // length test keeps its input too short to overflow. "65536" passes both and fails the range
    // test; port 0 is accepted.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        port.size() > 5 || std::stoul(port) > 65535) {
        return unexpected(io_error(IoKind::invalid_input, "invalid port value"));
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        // For EAI_SYSTEM the actual cause is in errno; the other codes have their own texts.
        if (status == EAI_SYSTEM) {
            return unexpected(os_error(errno));
        }
        return unexpected(io_error(IoKind::os, gai_strerror(status)));
    }
    std::vector<SocketAddress> addresses;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        SocketAddress address;
        // The address is copied because freeaddrinfo releases the whole list before the function
        // returns.
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test, a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Forgetting the number makes a second close do nothing; otherwise it could hit an
        // unrelated descriptor that has since been given the same number.
        fd_ = -1;
    }
}

// The made callback sees the socket before connecting starts, so the caller can act on it during
// the wait. Its reference is to a local that is moved out on return, so it must not be kept.
IoResult<Socket> Socket::connect_tcp(const SocketAddress& address, Duration timeout,
                                     const std::function<void(const Socket&)>& made) {
    auto created = new_socket(address.storage.ss_family);
    if (!created) {
        return created;
    }
    Socket socket = std::move(created).value();
    if (made) {
        made(socket);
    }
    // A blocking connect would ignore the timeout, so the socket is non-blocking for the attempt,
    // and the saved flags are put back on success.
    int flags = ::fcntl(socket.fd(), F_GETFL);
    ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage),
                  address.length) != 0) {
        if (errno != EINPROGRESS) {
            return unexpected(os_error(errno));
        }
        pollfd waiting{socket.fd(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, poll_millis(timeout));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) {
            return unexpected(os_error(errno));
        }
        if (ready == 0) {
            return unexpected(io_error(IoKind::timed_out, "connection timed out"));
        }
        // Poll also reports a failed attempt as ready, so the real outcome has to be fetched from
        // SO_ERROR.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            return unexpected(os_error(error));
        }
    }
    ::fcntl(socket.fd(), F_SETFL, flags);
    return socket;
}

IoResult<Socket> Socket::connect_unix(std::string_view path) {
    auto made = new_unix_socket(path);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    auto [socket, address] = std::move(made).value();
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return unexpected(os_error(errno));
    }
    // A structured binding is not moved from implicitly.
    return std::move(socket);
}

// Makes one successful recv, which may return fewer bytes than there is room for; 0 for a
// non-empty span means the peer has ended its side. An expired read timeout comes back as an
// error.
IoResult<std::size_t> Socket::read_some(std::span<std::uint8_t> into) {
    while (true) {
        ssize_t got = ::recv(fd_, into.data(), into.size(), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return unexpected(os_error(errno));
        }
    }
}

// After a failure part of the bytes may already be on their way, so the caller cannot simply send
// the same message again on this connection.
IoResult<void> Socket::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
#ifdef MSG_NOSIGNAL
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#else
        ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), 0); // SO_NOSIGPIPE is set
#endif
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unexpected(os_error(errno));
        }
        if (sent == 0) {
            return unexpected(io_error(IoKind::os, "failed to write whole buffer"));
        }
        // The kernel may take only part: if 4,096 of 10,000 bytes go, the next round sends the
        // remaining 5,904.
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

IoResult<void> Socket::set_read_timeout(std::optional<Duration> timeout) {
    timeval value = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return unexpected(os_error(errno));
    }
    return {};
}

// The limit holds for each send call, so a write_all that needs several can take longer in total.
IoResult<void> Socket::set_write_timeout(std::optional<Duration> timeout) {
    timeval value = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
        return unexpected(os_error(errno));
    }
    return {};
}

IoResult<void> Socket::set_nodelay(bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        return unexpected(os_error(errno));
    }
    return {};
}

// Both descriptors refer to the same connection. Closing one leaves it open through the other,
// while a shutdown through either affects both.
IoResult<Socket> Socket::duplicate() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return unexpected(os_error(errno));
    }
    return Socket(fd);
}

// Ends the connection but keeps the descriptor open and owned, so a read blocked on it in another
// thread wakes up and close is still needed.
void Socket::shutdown_both() const {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

void Socket::shutdown_read() const {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RD);
    }
}

Listener::Listener(Listener&& other) noexcept
    : socket_(std::move(other.socket_)), port_(other.port_), path_(std::move(other.path_)) {
    // A moved-from string has unspecified content; clearing it ensures that only the new owner
    // removes the socket file.
    other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        // The listener being replaced must remove its own file now, since its path is about to be
        // overwritten.
        if (!path_.empty() && socket_.is_open()) {
            ::unlink(path_.c_str());
        }
        socket_ = std::move(other.socket_);
        port_ = other.port_;
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

Listener::~Listener() {
    // The path is empty for a TCP listener, and for a Unix one that failed before binding and
    // listening had both succeeded.
    if (!path_.empty() && socket_.is_open()) {
        ::unlink(path_.c_str());
    }
}

IoResult<Listener> Listener::tcp_loopback(std::uint16_t port) {
    auto made = new_socket(AF_INET);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    Listener listener;
    listener.socket_ = std::move(made).value();
    // Allows binding again soon after a restart, while old connections on the port are still in
    // TIME_WAIT.
    int reuse = 1;
    ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 16) != 0) {
        return unexpected(os_error(errno));
    }
    // With port 0 the kernel picks a free one, so the actual number is read back from the bound
    // socket.
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

IoResult<Listener> Listener::unix_path(std::string path) {
    auto made = new_unix_socket(path);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    auto [socket, address] = std::move(made).value();
    Listener listener;
    listener.socket_ = std::move(socket);
    ::unlink(path.c_str());
    // Bind fails if the path already exists, hence the unlink before it.
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 16) != 0) {
        return unexpected(os_error(errno));
    }
    // Recorded only after success, so that a failed listener's destructor leaves the path alone.
    listener.path_ = std::move(path);
    return listener;
}

IoResult<Socket> Listener::accept(Duration timeout) {
    pollfd waiting{socket_.fd(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&waiting, 1, poll_millis(timeout));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return unexpected(os_error(errno));
    }
    if (ready == 0) {
        return unexpected(io_error(IoKind::timed_out, "no connection came"));
    }
    int fd = ::accept(socket_.fd(), nullptr, nullptr);
    if (fd < 0) {
        return unexpected(os_error(errno));
    }
    // An accepted descriptor does not take close-on-exec from the listening one on Linux, so it is
    // set again.
    set_cloexec(fd);
    return Socket(fd);
}

} // namespace camera_protocol
