#include "dnssd/bus_probe.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace obs_camera_plugin::dnssd {
namespace {

using Clock = std::chrono::steady_clock;
using camera_protocol::Socket;

// The bus's answers read here are one short line and one message header;
// more than this before either is complete is not a bus.
constexpr std::size_t ANSWER_CAP = 1024;
// The fixed part of a message header: byte order, type, flags, version,
// body length, serial, length of the header fields.
constexpr std::size_t FIXED_HEADER = 16;
constexpr std::uint8_t METHOD_RETURN = 2;
constexpr std::uint8_t PROTOCOL_VERSION = 1;

std::string hex(std::string_view text) {
    constexpr char digits[] = "0123456789abcdef";
    std::string encoded;
    for (unsigned char each : text) {
        encoded += digits[each >> 4];
        encoded += digits[each & 0xF];
    }
    return encoded;
}

// A little-endian method call of the bus's Hello, without a body.
std::vector<std::uint8_t> hello_message() {
    std::vector<std::uint8_t> message{'l', 1, 0, PROTOCOL_VERSION, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                                      0,   0, 0};
    auto pad_to = [&](std::size_t alignment) {
        while (message.size() % alignment != 0) {
            message.push_back(0);
        }
    };
    // A header field: its code, the signature of one basic type, the value.
    auto field = [&](std::uint8_t code, char type, std::string_view value) {
        pad_to(8);
        message.insert(message.end(), {code, 1, static_cast<std::uint8_t>(type), 0});
        const auto length = static_cast<std::uint32_t>(value.size());
        for (int shift = 0; shift < 32; shift += 8) {
            message.push_back(static_cast<std::uint8_t>(length >> shift));
        }
        message.insert(message.end(), value.begin(), value.end());
        message.push_back(0);
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    field(6, 's', "org.freedesktop.DBus");
    const auto fields = static_cast<std::uint32_t>(message.size() - FIXED_HEADER);
    for (int shift = 0, at = 12; shift < 32; shift += 8, ++at) {
        message[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(fields >> shift);
    }
    pad_to(8);
    return message;
}

enum class Read { done, late, ended };

// Reads into `bytes` until `complete` holds for them, the deadline passes, or
// the connection ends, fails or brings more than ANSWER_CAP bytes.
template <class Complete>
Read read_until(const Socket& socket, std::vector<std::uint8_t>& bytes, Clock::time_point deadline,
                Complete complete) {
    while (!complete(bytes)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Read::late;
        }
        pollfd waiting{socket.fd(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Read::ended;
        }
        if (ready == 0) {
            continue; // the deadline is checked above
        }
        std::uint8_t chunk[256];
        const ssize_t got = ::recv(socket.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0 || bytes.size() + static_cast<std::size_t>(got) > ANSWER_CAP) {
            return Read::ended;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return Read::done;
}

bool has_line(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
               .find("\r\n") != std::string_view::npos;
}

bool send(Socket& socket, std::span<const std::uint8_t> bytes) {
    return static_cast<bool>(socket.write_all(bytes));
}
bool send(Socket& socket, std::string_view text) {
    return send(socket, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Lets the breaker go when the probe's connection closes.
struct Held {
    explicit Held(camera_protocol::WaitBreaker& holder) : breaker(holder) {}
    camera_protocol::WaitBreaker& breaker;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { breaker.let_go(); }
};

BusAnswer outcome(Read read) {
    return read == Read::late ? BusAnswer::silent : BusAnswer::failed;
}

} // namespace

BusAnswer probe_bus(const std::string& path, camera_protocol::WaitBreaker& breaker,
                    std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto connected = Socket::connect_unix(path, limit, [&] { return breaker.ended(); });
    if (!connected) {
        if (breaker.ended()) {
            return BusAnswer::failed;
        }
        return connected.error().kind == camera_protocol::IoKind::timed_out
                   ? BusAnswer::silent
                   : BusAnswer::unreachable;
    }
    Socket socket = std::move(connected).value();
    if (!socket.set_write_timeout(limit) || !breaker.hold(socket)) {
        return BusAnswer::failed;
    }
    const Held held(breaker);

    // The credentials byte, then EXTERNAL with the user id in decimal, hex
    // encoded; the bus checks it against the socket's peer credentials.
    const std::string auth =
        std::string(1, '\0') + "AUTH EXTERNAL " + hex(std::to_string(::geteuid())) + "\r\n";
    if (!send(socket, auth)) {
        return BusAnswer::failed;
    }
    std::vector<std::uint8_t> line;
    if (auto read = read_until(socket, line, deadline, has_line); read != Read::done) {
        return outcome(read);
    }
    if (!std::string_view(reinterpret_cast<const char*>(line.data()), line.size())
             .starts_with("OK ")) {
        return BusAnswer::failed;
    }

    const auto hello = hello_message();
    if (!send(socket, "BEGIN\r\n") || !send(socket, hello)) {
        return BusAnswer::failed;
    }
    // The bus's first message is its answer to Hello; its fixed header says
    // what it is.
    std::vector<std::uint8_t> header;
    if (auto read = read_until(socket, header, deadline,
                               [](const auto& bytes) { return bytes.size() >= FIXED_HEADER; });
        read != Read::done) {
        return outcome(read);
    }
    const bool byte_order_known = header[0] == 'l' || header[0] == 'B';
    return byte_order_known && header[1] == METHOD_RETURN && header[3] == PROTOCOL_VERSION
               ? BusAnswer::answered
               : BusAnswer::failed;
}

} // namespace obs_camera_plugin::dnssd
