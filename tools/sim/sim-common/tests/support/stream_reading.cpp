/*
 * Connects a test to a simulator on the loopback address, reads its WebSocket messages as camera
 * messages, and reads its capture log back. On the stream side failures come back as error values
 * with a text, so the calling test decides what they mean; the log reader reports bad content to
 * gtest itself. A camera message is read in two steps, first the raw message into the caller's
 * storage, then the decoding from there.
 */
#include "stream_reading.hpp"

#include "sim_common/close_frame.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace sim_common::testing {

namespace ws = camera_protocol::ws;
using media_gen::failure;

namespace {

media_gen::Result<wire::CameraMessage> decode_camera_message(const ws::Message& message) {
    if (message.opcode == ws::opcode::close) {
        return failure("close " + close_text(read_close(message.payload)));
    }
    if (message.opcode != ws::opcode::binary) {
        return failure("opcode " + std::to_string(message.opcode));
    }
    auto decoded = wire::CameraMessage::decode(message.payload);
    if (!decoded) {
        return failure(std::string(decoded.error().text()));
    }
    // Other opcodes have been turned into errors above, so what gets here came from a binary
    // message.
    return std::move(decoded).value();
}

} // namespace

media_gen::Result<camera_protocol::Socket> connect_loopback(std::uint16_t port) {
    auto addresses = camera_protocol::resolve("127.0.0.1:" + std::to_string(port));
    if (!addresses || addresses->empty()) {
        return failure("cannot resolve 127.0.0.1");
    }
    auto socket = camera_protocol::Socket::connect_tcp(addresses->front(), PEER_TIMEOUT);
    if (!socket) {
        return failure(socket.error().message);
    }
    return std::move(socket).value();
}

camera_protocol::IoResult<ws::Message> read_within(camera_protocol::Socket& socket,
                                                   std::chrono::milliseconds timeout) {
    constexpr std::size_t MESSAGE_LIMIT = 8u << 20;
    // The timeout is set before each read, so one call's choice does not carry over to the next.
    if (auto set = socket.set_read_timeout(timeout); !set) {
        return camera_protocol::unexpected(std::move(set).error());
    }
    return ws::read_message(socket, MESSAGE_LIMIT);
}

media_gen::Result<wire::CameraMessage> read_camera_message(camera_protocol::Socket& socket,
                                                           ws::Message& kept) {
    auto message = read_within(socket);
    if (!message) {
        return failure("reading failed: " + message.error().message);
    }
    // Move the message to the caller before decoding: a frame's data views the payload, and would
    // dangle if that were a local. Reading into the same kept message again ends the earlier
    // frame's view.
    kept = std::move(message).value();
    return decode_camera_message(kept);
}

std::vector<CaptureLine> read_capture_log(const std::string& path) {
    std::ifstream log(path);
    std::string line;
    // If the file cannot be opened, line stays empty, the header check fails the test and no lines
    // come back.
    std::getline(log, line);
    EXPECT_EQ(line, "seq,index,capture_us,viewer,epoch,camera");
    std::vector<CaptureLine> lines;
    while (std::getline(log, line)) {
        CaptureLine read;
        char camera[64] = {};
        // The fourth column, headed viewer, goes into connection. %63s leaves room for the closing
        // zero in camera's 64 bytes and stops at white space; a missing or empty camera gives 5
        // matches, not 6.
        if (std::sscanf(line.c_str(),
                        "%" SCNu32 ",%" SCNu32 ",%" SCNu64 ",%" SCNu64 ",%" SCNu32 ",%63s",
                        &read.seq, &read.index, &read.capture_us, &read.connection, &read.epoch,
                        camera) != 6) {
            ADD_FAILURE() << "capture log line \"" << line << "\"";
            break;
        }
        read.camera = camera;
        lines.push_back(std::move(read));
    }
    return lines;
}

TempPath::TempPath() {
    char path[] = "/tmp/sim-test-XXXXXX";
    // mkstemp creates the file as well as choosing its name, which keeps the name taken. The
    // descriptor is not needed, and on failure path_ stays empty, so the destructor removes
    // nothing.
    int fd = ::mkstemp(path);
    if (fd >= 0) {
        ::close(fd);
        path_ = path;
    }
}

TempPath::~TempPath() {
    if (!path_.empty()) {
        std::remove(path_.c_str());
    }
}

} // namespace sim_common::testing
