// Turning a phone away: the HTTP answer a phone gets when it is not let in.
#pragma once

#include "camera_protocol/socket.hpp"

namespace obs_camera_plugin::direct {

// Answers "HTTP/1.1 503 Service Unavailable\r\n\r\n"; it is all the phone
// gets. Write errors are ignored, and the write gives up after two seconds.
void answer_unavailable(camera_protocol::Socket& connection);

// Answers as above and closes the connection.
void turn_away(camera_protocol::Socket& connection);

} // namespace obs_camera_plugin::direct
