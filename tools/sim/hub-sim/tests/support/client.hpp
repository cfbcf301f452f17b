// The viewer's side of hub-sim for tests: an HTTP GET and a watch client,
// every wait bounded.
#pragma once

#include "camera_protocol/socket.hpp"
#include "camera_protocol/wire.hpp"
#include "camera_protocol/ws.hpp"
#include "media_gen/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hub_sim::testing {

struct HttpAnswer {
    std::string status_line;
    std::string head;
    std::string body;
};

// GET `target` from 127.0.0.1:port, reading until the server closes.
media_gen::Result<HttpAnswer> http_get(std::uint16_t port, const std::string& target,
                                       const camera_protocol::ws::Headers& headers = {});

// A watch connection and the messages read from it.
class Viewer {
  public:
    static camera_protocol::IoResult<Viewer>
    connect(std::uint16_t port, const std::string& target,
            const camera_protocol::ws::Headers& headers = {});

    const camera_protocol::ws::HubIdentity& hub() const { return connection_.hub; }

    // The next WebSocket message, within two seconds.
    camera_protocol::IoResult<camera_protocol::ws::Message> next();
    // The next message of a replay watch decoded (Clip, Play, End or a camera
    // message); a close frame is an error naming its code and reason.
    media_gen::Result<camera_protocol::wire::HubToViewer> next_hub_message();
    // The next message decoded as a camera message (StreamConfig, Frame, ...);
    // a close frame is an error naming its code and reason.
    media_gen::Result<camera_protocol::wire::CameraMessage> next_camera_message();

    camera_protocol::IoResult<void> send_sound(bool wanted);
    camera_protocol::IoResult<void> send_close();
    // A replay viewer's Ready or Done.
    camera_protocol::IoResult<void> send(const camera_protocol::wire::ViewerToHub& message);

  private:
    camera_protocol::ws::Connection connection_;
    camera_protocol::ws::Message last_;
    std::vector<std::uint8_t> scratch_;
};

// The close code of a close frame's payload, or none.
std::optional<std::uint16_t> close_code(const camera_protocol::ws::Message& message);

} // namespace hub_sim::testing
