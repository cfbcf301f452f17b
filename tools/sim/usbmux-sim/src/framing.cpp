/*
 * Puts the client library's header in front of a property list and writes both to a socket in a
 * single call.
 */
#include "framing.hpp"

#include "camera_protocol/usbmux.hpp"

#include <algorithm>

namespace usbmux_sim {

std::vector<std::uint8_t> framed(std::string_view document) {
    // The size passed on is that of the document alone, without the header.
    const auto head = camera_protocol::usbmux::header(static_cast<std::uint32_t>(document.size()));
    std::vector<std::uint8_t> bytes(head.size() + document.size());
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(document.begin(), document.end(), bytes.begin() + head.size());
    return bytes;
}

camera_protocol::IoResult<void> send_document(camera_protocol::Socket& socket,
                                              std::string_view document) {
    return socket.write_all(framed(document));
}

} // namespace usbmux_sim
