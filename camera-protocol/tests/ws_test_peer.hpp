// Helpers for the WebSocket tests: connected socket pairs and a peer thread
// that feeds bytes in pieces.
#pragma once

#include "camera_protocol/socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace camera_protocol {

// Readable failures for IoError comparisons.
inline void PrintTo(const IoError& error, std::ostream* out) {
    *out << "IoError{kind " << static_cast<int>(error.kind) << ", \"" << error.message
         << "\", os_code " << error.os_code << "}";
}

} // namespace camera_protocol

namespace camera_protocol::test {

using namespace std::chrono_literals;

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

inline std::span<const std::uint8_t> span_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of several frames, one after the other.
inline std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A payload of `size` bytes that are not all alike.
inline std::vector<std::uint8_t> filled(std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return payload;
}

// Both ends of a connected Unix-domain stream; reads on the second end are
// bounded so that a failing test cannot hang.
inline std::pair<Socket, Socket> socket_pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Socket first(fds[0]);
    Socket second(fds[1]);
    EXPECT_TRUE(second.set_read_timeout(Duration(2s)));
    return {std::move(first), std::move(second)};
}

// Reads from `socket` up to and including the first blank line.
inline std::string read_head_text(Socket& socket) {
    std::string text;
    std::uint8_t byte = 0;
    while (!text.ends_with("\r\n\r\n")) {
        auto got = socket.read_some(std::span(&byte, 1));
        if (!got || *got == 0) {
            break;
        }
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// Writes `text` to `socket` on its own thread, as the given pieces (each a
// separate write), and joins on destruction.
class Feeder {
  public:
    Feeder(Socket& socket, std::string text, std::vector<std::size_t> cuts)
        : thread_([&socket, text = std::move(text), cuts = std::move(cuts)] {
              std::size_t from = 0;
              for (std::size_t cut : cuts) {
                  (void)socket.write_all(span_of(text).subspan(from, cut - from));
                  from = cut;
              }
              (void)socket.write_all(span_of(text).subspan(from));
          }) {}

    static std::vector<std::size_t> every_byte(std::size_t size) {
        std::vector<std::size_t> cuts;
        for (std::size_t i = 1; i < size; ++i) {
            cuts.push_back(i);
        }
        return cuts;
    }

  private:
    std::jthread thread_;
};

} // namespace camera_protocol::test
