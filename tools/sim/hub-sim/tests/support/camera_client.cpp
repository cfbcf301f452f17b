/*
 * Plays the camera's end of an ingest connection and reads back the log the hub writes about it.
 * connect() does the WebSocket handshake, after which the send methods write masked messages and
 * the next methods read the hub's replies from the same socket. The log functions need no
 * connection: one parses the file, one polls it until a condition holds, and one reduces its lines
 * to short texts for comparison.
 */
#include "camera_client.hpp"

#include "stream_reading.hpp"

#include "sim_common/close_frame.hpp"

#include "camera_protocol/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace hub_sim::testing {
namespace {

namespace ws = camera_protocol::ws;
namespace wire = camera_protocol::wire;
using camera_protocol::IoResult;
using media_gen::failure;
using sim_common::testing::PEER_TIMEOUT;

// WebSocket clients must mask what they send; a fixed key keeps the bytes on the wire the same
// from run to run.
constexpr ws::MaskKey MASK = {0x5A, 0x17, 0xC3, 0x08};

} // namespace

IoResult<CameraClient> CameraClient::connect(std::uint16_t port) {
    auto connection = ws::connect("ws://127.0.0.1:" + std::to_string(port) + INGEST_PATH,
                                  PEER_TIMEOUT, camera_protocol::now_us(), {});
    if (!connection) {
        return camera_protocol::unexpected(std::move(connection).error());
    }
    CameraClient camera;
    camera.connection_ = std::move(connection).value();
    return camera;
}

IoResult<void> CameraClient::send(const wire::CameraMessage& message) {
    // The buffer is reused between sends, so it is emptied first to keep bytes of the previous
    // message out of this one.
    encoded_.clear();
    wire::CameraMessage::encode(message, encoded_);
    return send_bytes(encoded_);
}

// Takes the payload as it is, so a test can also send bytes that do not decode as a camera
// message.
IoResult<void> CameraClient::send_bytes(std::span<const std::uint8_t> payload) {
    return send_opcode(ws::opcode::binary, payload);
}

IoResult<void> CameraClient::send_opcode(std::uint8_t opcode,
                                         std::span<const std::uint8_t> payload) {
    const ws::Bytes parts[] = {payload};
    return ws::write_message(connection_.socket, opcode, parts, MASK, scratch_);
}

IoResult<void> CameraClient::send_close(std::uint16_t code, std::string_view reason) {
    return sim_common::write_close(connection_.socket, code, reason, MASK, scratch_);
}

IoResult<ws::Message> CameraClient::next() {
    return sim_common::testing::read_within(connection_.socket);
}

media_gen::Result<wire::HubMessage> CameraClient::next_hub_message() {
    auto message = next();
    if (!message) {
        return failure("reading failed: " + message.error().message);
    }
    // Checked before the binary test, since a close frame would otherwise be reported as a bare
    // opcode and lose its code and reason.
    if (message->opcode == ws::opcode::close) {
        return failure("close " + sim_common::close_text(sim_common::read_close(message->payload)));
    }
    if (message->opcode != ws::opcode::binary) {
        return failure("opcode " + std::to_string(message->opcode));
    }
    auto decoded = wire::HubMessage::decode(message->payload);
    if (!decoded) {
        return failure(std::string(decoded.error().text()));
    }
    return std::move(decoded).value();
}

std::vector<IngestLine> read_ingest_log(const std::string& path) {
    std::ifstream log(path);
    std::string line;
    std::getline(log, line);
    // A file that cannot be opened leaves the line empty, so it fails here as a wrong header does.
    EXPECT_EQ(line, "time_us,connection,message,epoch,track,seq,key_frame,capture_us,bytes,text");
    std::vector<IngestLine> lines;
    while (std::getline(log, line)) {
        std::vector<std::string> columns;
        std::size_t start = 0;
        // Splits at the first nine commas only, so the text may hold commas itself:
        // "12,1,Ping,,,,,,,a,b" gives nine columns, six of them empty, and the text "a,b".
        for (int i = 0; i < 9; ++i) {
            auto comma = line.find(',', start);
            if (comma == std::string::npos) {
                break;
            }
            columns.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        // A short line ends the parse; the lines before it are still returned.
        if (columns.size() != 9) {
            ADD_FAILURE() << "ingest log line \"" << line << "\"";
            break;
        }
        IngestLine read{0,          0,          columns[2], columns[3], columns[4],
                        columns[5], columns[6], columns[7], columns[8], line.substr(start)};
        // These two columns must be numeric, as std::stoull throws otherwise. The rest stay
        // strings because they may be empty.
        read.time_us = std::stoull(columns[0]);
        read.connection = std::stoull(columns[1]);
        lines.push_back(std::move(read));
    }
    return lines;
}

std::vector<IngestLine>
wait_for_ingest_log(const std::string& path,
                    const std::function<bool(const std::vector<IngestLine>&)>& done,
                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each poll parses the whole file again through read_ingest_log, so the header must be in
    // place by the first poll or the test fails.
    while (true) {
        auto lines = read_ingest_log(path);
        // The condition is tried before the deadline, so even a zero timeout reads once. A timeout
        // returns the lines without an error, leaving the caller to check them.
        if (done(lines) || std::chrono::steady_clock::now() >= deadline) {
            return lines;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> message_texts(const std::vector<IngestLine>& lines,
                                       const std::vector<std::string>& skip) {
    std::vector<std::string> texts;
    for (const IngestLine& line : lines) {
        if (std::find(skip.begin(), skip.end(), line.message) == skip.end()) {
            // A line without text yields the message alone, with no trailing space.
            texts.push_back(line.text.empty() ? line.message : line.message + " " + line.text);
        }
    }
    return texts;
}

} // namespace hub_sim::testing
