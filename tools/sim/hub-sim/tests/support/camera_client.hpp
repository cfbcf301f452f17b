// The camera's side of hub-sim's ingest for tests: a connection to
// /local/camera/v1/ingest that sends masked camera messages and reads the
// hub's, and the ingest log read back. Every wait is bounded.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"
#include "media_gen/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hub_sim::testing {

inline const std::string INGEST_PATH = "/local/camera/v1/ingest";

class CameraClient {
  public:
    static camera_protocol::IoResult<CameraClient> connect(std::uint16_t port);

    const camera_protocol::ws::HubIdentity& hub() const { return connection_.hub; }
    camera_protocol::Socket& socket() { return connection_.socket; }

    // One masked binary message each.
    camera_protocol::IoResult<void> send(const camera_protocol::wire::CameraMessage& message);
    camera_protocol::IoResult<void> send_bytes(std::span<const std::uint8_t> payload);
    // A masked message of any opcode (ping, text, close ...).
    camera_protocol::IoResult<void> send_opcode(std::uint8_t opcode,
                                                std::span<const std::uint8_t> payload);
    camera_protocol::IoResult<void> send_close(std::uint16_t code, std::string_view reason);

    // The next WebSocket message, within two seconds.
    camera_protocol::IoResult<camera_protocol::ws::Message> next();
    // The next message decoded as a hub message; a close frame is an error
    // "close CODE REASON".
    media_gen::Result<camera_protocol::wire::HubMessage> next_hub_message();

  private:
    camera_protocol::ws::Connection connection_;
    std::vector<std::uint8_t> encoded_;
    std::vector<std::uint8_t> scratch_;
};

// One line of the ingest log, its columns as written.
struct IngestLine {
    std::uint64_t time_us = 0;
    std::uint64_t connection = 0;
    std::string message;
    std::string epoch;
    std::string track;
    std::string seq;
    std::string key_frame;
    std::string capture_us;
    std::string bytes;
    std::string text;
};

// The lines after the header; text is everything after the ninth comma. A
// wrong header or a short line fails the test.
std::vector<IngestLine> read_ingest_log(const std::string& path);

// Reads the log again until `done` says yes for its lines, at most `timeout`;
// the last lines read.
std::vector<IngestLine>
wait_for_ingest_log(const std::string& path,
                    const std::function<bool(const std::vector<IngestLine>&)>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// "message text" of each line whose message is not in `skip`.
std::vector<std::string> message_texts(const std::vector<IngestLine>& lines,
                                       const std::vector<std::string>& skip = {});

} // namespace hub_sim::testing
