// The messages an ingest connection sends on its own at set times (key frame
// requests and bit rates asked for on the command line), in time order.
#pragma once

#include "ingest_options.hpp"

#include "camera_protocol/wire_hub.hpp"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace hub_sim {

// Seconds as whole microseconds (rounded down).
std::uint64_t seconds_to_us(double seconds);

struct Planned {
    std::uint64_t at_us = 0;
    std::variant<camera_protocol::wire::KeyFrameRequest, camera_protocol::wire::BitRate> message;
};

// Every planned message of `setup` for a connection upgraded at `start_us`,
// earliest first; messages due at the same time keep the command line's order
// (key frame requests before bit rates).
std::vector<Planned> plan_messages(const IngestSetup& setup, std::uint64_t start_us);

// How the ingest log names a sent message: "key_frame_request", "bitrate BPS".
std::string sent_text(const camera_protocol::wire::KeyFrameRequest&);
std::string sent_text(const camera_protocol::wire::BitRate& rate);

} // namespace hub_sim
