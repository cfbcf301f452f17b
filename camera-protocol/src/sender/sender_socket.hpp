// The socket options of a camera's connection to the hub: small buffers so
// that a backlog shows up in the sender's own queue (where it can be dropped)
// instead of the kernel's, no Nagle delay, a bounded write, and the traffic
// class of interactive video.
#pragma once

#include "camera_protocol/socket.hpp"

namespace camera_protocol::sender::detail {

// Sets the options (failures of the optional ones are ignored); whether the
// system took the interactive-video traffic class.
bool apply_sender_socket_options(Socket& socket);

} // namespace camera_protocol::sender::detail
