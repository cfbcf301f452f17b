// Connected stream sockets (TCP or Unix-domain) and a listener, owned RAII-style.
#pragma once

#include "camera_protocol/io.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace camera_protocol {

using Duration = std::chrono::microseconds;

// Asked now and then while a connection is being opened: true gives up at
// once, so that whoever stops the caller does not wait for the time limit.
using Cancelled = std::function<bool()>;

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Resolves "host:port" (IPv6 hosts in brackets) with the system resolver.
// A missing port, or a name the resolver cannot find, is the resolver's error;
// the list may be empty.
IoResult<std::vector<SocketAddress>> resolve(std::string_view authority);

// The same, giving up after `limit` or when `cancelled` (timed out, "looking
// up HOST took longer than N ms"), so that a resolver that does not answer
// holds nobody up. A numeric address is never looked up.
IoResult<std::vector<SocketAddress>> resolve(std::string_view authority, Duration limit,
                                             const Cancelled& cancelled = {});

class Socket final : public ByteReader {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() override { close(); }

    // Opens a TCP connection, giving up after `timeout` or when `cancelled`.
    static IoResult<Socket> connect_tcp(const SocketAddress& address, Duration timeout,
                                        const Cancelled& cancelled = {});
    // Opens a Unix-domain stream connection to `path`. A listener that does
    // not accept (its queue full) is given `timeout`, or until `cancelled`.
    static IoResult<Socket> connect_unix(std::string_view path,
                                         Duration timeout = std::chrono::seconds(2),
                                         const Cancelled& cancelled = {});

    IoResult<std::size_t> read_some(std::span<std::uint8_t> into) override;
    // Writes every byte, retrying short writes.
    IoResult<void> write_all(std::span<const std::uint8_t> bytes);

    // No value: block without limit.
    IoResult<void> set_read_timeout(std::optional<Duration> timeout);
    IoResult<void> set_write_timeout(std::optional<Duration> timeout);
    IoResult<void> set_nodelay(bool on);

    // A second descriptor for the same connection, e.g. so that another thread
    // can shut it down to break a blocked read.
    IoResult<Socket> duplicate() const;
    // Ends both directions; a read blocked on any descriptor of the connection
    // returns at once. Errors are ignored.
    void shutdown_both() const;
    // Ends the reading direction only: a read blocked on any descriptor of the
    // connection returns at once with the end of the stream, while writes
    // still go out (a closing message can still be sent). Errors are ignored.
    void shutdown_read() const;
    // Whether a short write would have to wait for room in the connection's
    // send buffer (a peer that stopped reading). A write on a connection shut
    // down or failed does not wait: it fails at once. Never waits itself.
    bool write_would_wait() const;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void close();

  private:
    int fd_ = -1;
};

// The connection a thread is blocked on (connecting, or waiting for a peer's
// first answer), held so that another thread can break the wait at once.
class WaitBreaker {
  public:
    // Keeps a second descriptor of `connection` until `let_go`. False, and
    // the connection shut down, once the breaker has ended.
    bool hold(const Socket& connection);
    void let_go();
    // Shuts down what it holds, and everything held from now on.
    void end();
    bool ended() const;

  private:
    mutable std::mutex breaker_lock_;
    Socket held_;
    bool ended_ = false;
};

// A listening TCP socket on 127.0.0.1, or a Unix-domain socket at a path.
class Listener {
  public:
    Listener() = default;
    // Port 0 picks a free port.
    static IoResult<Listener> tcp_loopback(std::uint16_t port = 0);
    static IoResult<Listener> unix_path(std::string path);
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    // Waits at most `timeout` for a connection; timed out "no connection came" after that.
    IoResult<Socket> accept(Duration timeout);
    std::uint16_t port() const { return port_; }
    const std::string& path() const { return path_; }
    int fd() const { return socket_.fd(); }

  private:
    Socket socket_;
    std::uint16_t port_ = 0;
    std::string path_;
};

} // namespace camera_protocol
