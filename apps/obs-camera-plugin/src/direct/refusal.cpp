/*
 * Writes a fixed 503 answer to a phone that is not let in; closing the socket is either left to
 * the caller or done right after.
 */
#include "direct/refusal.hpp"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace obs_camera_plugin::direct {

void answer_unavailable(camera_protocol::Socket& connection) {
    static constexpr std::string_view answer = "HTTP/1.1 503 Service Unavailable\r\n\r\n";
    // Set first, so a peer that does not read cannot hold the caller indefinitely.
    [[maybe_unused]] auto limited = connection.set_write_timeout(std::chrono::seconds(2));
    [[maybe_unused]] auto written = connection.write_all(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
}

void turn_away(camera_protocol::Socket& connection) {
    answer_unavailable(connection);
    connection.close();
}

} // namespace obs_camera_plugin::direct
