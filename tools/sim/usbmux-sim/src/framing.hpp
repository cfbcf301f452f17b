// What the simulator sends goes out framed like the client's requests: the
// client library's 16-byte header, then the property list. What it receives
// is read with the client library's reader, which is framed the same way.
#pragma once

#include "camera_protocol/io.hpp"
#include "camera_protocol/socket.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace usbmux_sim {

// Header and document as one buffer, for a single write.
std::vector<std::uint8_t> framed(std::string_view document);

camera_protocol::IoResult<void> send_document(camera_protocol::Socket& socket,
                                              std::string_view document);

} // namespace usbmux_sim
