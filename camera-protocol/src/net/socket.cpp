/*
 * Wraps stream sockets, TCP and Unix-domain, so that failures come back as results and connecting
 * and accepting have time limits. An authority is split into host and port, resolved to addresses,
 * and one of these is passed to connect_tcp; connect_unix takes a path instead. Both connects
 * switch the descriptor to non-blocking while they wait and put the old flags back on success.
 * Listener also looks after the file of a Unix-domain socket, and WaitBreaker lets one thread end
 * a connection that another thread is waiting on.
 */
#include "camera_protocol/socket.hpp"

#include "resolver_parts.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace camera_protocol {
namespace {

// No timeout gives a zero timeval, which lifts the limit. 2,500,000 µs becomes 2 s and 500,000 µs,
// and a negative value ends up as the 1 µs minimum.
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

// How often a connection being opened asks whether it is cancelled.
constexpr Duration CANCEL_CHECK = std::chrono::milliseconds(10);
constexpr auto UNIX_RETRY_PAUSE = std::chrono::milliseconds(5);

// Shares its kind with a real timeout, so only the text tells a cancelled attempt from one that
// ran out of time.
IoError cancelled_error() {
    return io_error(IoKind::timed_out, "the connection was given up");
}

// Rounds up, so 1 µs waits 1 ms and 1,500 µs waits 2 ms. Negative values become 0, because poll
// takes a negative timeout as no limit, and the cap keeps the result within an int.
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
    // Setting the flag at creation leaves no moment in which another thread could start a program
    // that inherits the descriptor; set_cloexec below covers platforms without it.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    int fd = ::socket(family, SOCK_STREAM, 0);
#endif
    if (fd < 0) {
        return unexpected(os_error(errno));
    }
    set_cloexec(fd);
#ifdef SO_NOSIGPIPE
    // Makes a write to a connection the peer has closed fail with an error instead of raising
    // SIGPIPE, which by default ends the process.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    return Socket(fd);
}

IoResult<sockaddr_un> make_unix_address(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly shorter, so at least one byte of the zeroed sun_path remains after the copy and
    // ends the string.
    if (path.size() >= sizeof address.sun_path) {
        return unexpected(io_error(IoKind::invalid_input, "path must be shorter than SUN_LEN"));
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A new Unix-domain socket and the address of `path` for it.
IoResult<std::pair<Socket, sockaddr_un>> new_unix_socket(std::string_view path) {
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

// Splits "[::1]:8080" into "::1" and "8080", dropping the brackets. Without a leading bracket the
// last colon divides host from port.
IoResult<HostPort> split_host_port(std::string_view authority) {
    HostPort parts;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
        }
        parts.host = std::string(authority.substr(1, close - 1));
        auto rest = authority.substr(close + 1);
        if (rest.empty() || rest.front() != ':') {
            return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
        }
        parts.port = std::string(rest.substr(1));
    } else {
        auto colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
        }
        parts.host = std::string(authority.substr(0, colon));
        parts.port = std::string(authority.substr(colon + 1));
    }
    // An empty name would be handed to the resolver, which looks it up.
    if (parts.host.empty()) {
        return unexpected(io_error(IoKind::invalid_input, "invalid socket address"));
    }
    // The order of the tests matters: stoul runs only on one to five digits, so it can neither
    // throw nor overflow. "70000" passes the length test and is refused by the last one.
    if (parts.port.empty() || parts.port.find_first_not_of("0123456789") != std::string::npos ||
        parts.port.size() > 5 || std::stoul(parts.port) > 65535) {
        return unexpected(io_error(IoKind::invalid_input, "invalid port value"));
    }
    return parts;
}

IoResult<std::vector<SocketAddress>> addresses_of(const addrinfo* found) {
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        // A longer address would be copied past the end of storage, so it is skipped; the list
        // returned can therefore be shorter than the resolver's, or empty.
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) {
            continue;
        }
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// EAI_SYSTEM only says that the cause is in errno, so callers pass errno as it stood right after
// the failed lookup.
IoError resolver_error(int status, int errno_value) {
    if (status == EAI_SYSTEM) {
        return os_error(errno_value);
    }
    return io_error(IoKind::os, gai_strerror(status));
}

IoResult<std::vector<SocketAddress>> resolve(std::string_view authority) {
    auto parts = split_host_port(authority);
    if (!parts) {
        return unexpected(std::move(parts).error());
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type it
    // supports.
    hints.ai_socktype = SOCK_STREAM;
    // The port is known to be digits by now, so no service name needs looking up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(parts->host.c_str(), parts->port.c_str(), &hints, &found);
    if (status != 0) {
        return unexpected(resolver_error(status, errno));
    }
    // The addresses are copied out before the resolver's list is freed.
    auto addresses = addresses_of(found);
    ::freeaddrinfo(found);
    return addresses;
}

// Closes the descriptor held so far before taking over the other one. The self-assignment test
// keeps an object from closing the very descriptor it is about to keep.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close do nothing. The system may soon give the same number to another
        // file, which must not be closed by mistake.
        fd_ = -1;
    }
}

// Starts the connect in non-blocking mode and then polls for its end, because a blocking connect
// could be bounded neither by timeout nor by cancelled.
IoResult<Socket> Socket::connect_tcp(const SocketAddress& address, Duration timeout,
                                     const Cancelled& cancelled) {
    auto made = new_socket(address.storage.ss_family);
    if (!made) {
        return made;
    }
    Socket socket = std::move(made).value();
    int flags = ::fcntl(socket.fd(), F_GETFL);
    ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage),
                  address.length) != 0) {
        if (errno != EINPROGRESS) {
            return unexpected(os_error(errno));
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        pollfd waiting{socket.fd(), POLLOUT, 0};
        while (true) {
            // Worked out afresh from a fixed deadline on each turn, so short polls and interrupted
            // ones do not lengthen the total wait.
            auto left =
                std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
            if (left <= Duration::zero()) {
                return unexpected(io_error(IoKind::timed_out, "connection timed out"));
            }
            if (cancelled) {
                if (cancelled()) {
                    return unexpected(cancelled_error());
                }
                // poll cannot notice a cancellation, so the wait is cut into slices of at most 10
                // ms with a question before each. With no cancelled function one poll may last the
                // whole remaining time.
                left = std::min(left, CANCEL_CHECK);
            }
            int ready = ::poll(&waiting, 1, poll_millis(left));
            if (ready < 0 && errno != EINTR) {
                return unexpected(os_error(errno));
            }
            if (ready > 0) {
                break;
            }
        }
        // Writable only means that the attempt is over. Whether it succeeded is read from
        // SO_ERROR, where 0 stands for connected.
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

// Repeats the connect itself until it succeeds, fails for another reason than a full queue, or
// runs out of time.
IoResult<Socket> Socket::connect_unix(std::string_view path, Duration timeout,
                                      const Cancelled& cancelled) {
    auto made = new_unix_socket(path);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    auto [socket, address] = std::move(made).value();
    // A Unix-domain connect never waits when non-blocking: a listener whose
    // queue is full answers EAGAIN, and the connect is tried again.
    int flags = ::fcntl(socket.fd(), F_GETFL);
    ::fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return unexpected(os_error(errno));
        }
        // Checked after an attempt, so even a timeout of 0 tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return unexpected(io_error(IoKind::timed_out, "connection timed out"));
        }
        if (cancelled && cancelled()) {
            return unexpected(cancelled_error());
        }
        std::this_thread::sleep_for(UNIX_RETRY_PAUSE);
    }
    ::fcntl(socket.fd(), F_SETFL, flags);
    // A structured binding is not moved from implicitly.
    return std::move(socket);
}

// Gives what one recv delivers, which may be less than the span holds. 0 means the peer has
// finished sending, but an empty span can give 0 too, so callers need to offer some room.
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

// send may take only part of the bytes, so the loop goes on with the rest. After an error some
// bytes may already have gone out and their number is not reported. A write timeout applies to
// each send, not to the whole call.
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
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    }
    return {};
}

// The limit belongs to the socket and not to the descriptor, so it also holds for duplicates;
// nullopt removes it.
IoResult<void> Socket::set_read_timeout(std::optional<Duration> timeout) {
    timeval value = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
        return unexpected(os_error(errno));
    }
    return {};
}

IoResult<void> Socket::set_write_timeout(std::optional<Duration> timeout) {
    timeval value = to_timeval(timeout);
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
        return unexpected(os_error(errno));
    }
    return {};
}

// On, small writes go out at once instead of being held back to be joined with later ones.
IoResult<void> Socket::set_nodelay(bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
        return unexpected(os_error(errno));
    }
    return {};
}

// Both descriptors refer to one connection: closing either leaves it open, while a shutdown
// through either affects both. The flag for close-on-exec is set in the same step.
IoResult<Socket> Socket::duplicate() const {
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return unexpected(os_error(errno));
    }
    return Socket(fd);
}

// Ends the connection but keeps the descriptor, so a thread blocked on it wakes up while its
// number cannot yet be reused. close is still needed afterwards.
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

bool Socket::write_would_wait() const {
    if (fd_ < 0) {
        return false;
    }
    // POLLOUT, or an error or hang-up that makes a write fail at once.
    pollfd waiting{fd_, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // Only a poll that found nothing counts as waiting; a failed poll gives false, like a closed
    // socket above.
    return ready == 0;
}

Listener::Listener(Listener&& other) noexcept
    : socket_(std::move(other.socket_)), port_(other.port_), path_(std::move(other.path_)) {
    // A moved-from string may still hold text, and the path must have one owner, or the file could
    // be removed while the new listener uses it.
    other.path_.clear();
}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        // The old file has to go before the members are replaced, since path_ and socket_ describe
        // the new listener afterwards.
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
    // path_ is empty for TCP listeners and after a move, so neither removes a file.
    if (!path_.empty() && socket_.is_open()) {
        ::unlink(path_.c_str());
    }
}

// Binds to the IPv4 loopback address only, so other machines cannot connect. Port 0 lets the
// system choose a free port.
IoResult<Listener> Listener::tcp_loopback(std::uint16_t port) {
    auto made = new_socket(AF_INET);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    Listener listener;
    listener.socket_ = std::move(made).value();
    // Allows binding again while connections of an earlier listener on this port are still in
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
    // Reads the address back so that port_ holds the actual number even when 0 was asked for.
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    listener.port_ = ntohs(address.sin_port);
    return listener;
}

// Removes whatever file is at the path before binding, because bind fails on an existing name,
// such as one left by an earlier run. A path that is too long is refused before anything is
// removed.
IoResult<Listener> Listener::unix_path(std::string path) {
    auto made = new_unix_socket(path);
    if (!made) {
        return unexpected(std::move(made).error());
    }
    auto [socket, address] = std::move(made).value();
    Listener listener;
    listener.socket_ = std::move(socket);
    ::unlink(path.c_str());
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 16) != 0) {
        return unexpected(os_error(errno));
    }
    // Recorded only once the listener works, since from here on the destructor removes the file.
    listener.path_ = std::move(path);
    return listener;
}

// A timeout of 0 or less only checks whether a connection is already queued.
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
    // An accepted descriptor does not take over close-on-exec from the listening one.
    set_cloexec(fd);
    return Socket(fd);
}

// Keeps a duplicate, so end can reach the connection from another thread even if the owner has
// closed its own descriptor meanwhile. Once end has run, a connection offered here is shut down at
// once and false is returned; the lock decides which of the two comes first, so none slips through
// between them.
bool WaitBreaker::hold(const Socket& connection) {
    auto second = connection.duplicate();
    std::lock_guard guard(breaker_lock_);
    if (ended_) {
        connection.shutdown_both();
        return false;
    }
    // Without a second descriptor the wait is still bounded by its own limit.
    held_ = second ? std::move(second).value() : Socket();
    return true;
}

void WaitBreaker::let_go() {
    // Declared before the guard and so destroyed after it: the duplicate is given up once the lock
    // is free.
    Socket held;
    std::lock_guard guard(breaker_lock_);
    held = std::move(held_);
}

// Sets ended_ for good and takes the duplicate out under the lock, then shuts the connection down
// outside it, which wakes a thread waiting on the owner's descriptor.
void WaitBreaker::end() {
    Socket held;
    {
        std::lock_guard guard(breaker_lock_);
        ended_ = true;
        held = std::move(held_);
    }
    held.shutdown_both();
}

bool WaitBreaker::ended() const {
    std::lock_guard guard(breaker_lock_);
    return ended_;
}

} // namespace camera_protocol
