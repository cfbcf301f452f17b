// The inputs every measurement shares, made once before any runs: a second
// of 1080p30 H.264 pictures as the hub simulator sends them, and the hub
// simulator's listing answer grown to about 1 MiB.
#pragma once

#include "camera_protocol/wire.hpp"
#include "media_gen/result.hpp"
#include "sim_common/camera_media.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace micro_bench {

using media_gen::Result;

// The camera the playback measurement plays: 1920x1080 at 30 fps, 6 Mbit/s,
// a key frame every 30 pictures.
struct Pictures {
    sim_common::CameraMedia media;
    camera_protocol::wire::StreamConfig config;
    // One Frame per picture of the loop, in order; their data views `media`.
    std::vector<camera_protocol::wire::Frame> frames;
    // Each Frame as one encoded protocol message (head and data).
    std::vector<std::vector<std::uint8_t>> messages;

    std::size_t mean_message_bytes() const;
};

Result<Pictures> encode_pictures();

// A Frame whose encoded message is exactly `bytes` long (at least the head),
// its data the loop's coded pictures one after another.
camera_protocol::wire::Frame frame_of_size(const Pictures& pictures, std::size_t bytes,
                                           std::vector<std::uint8_t>& data);

// The hub simulator's HTTP answer to a listing request, with enough cameras
// and roles that it is at least `least_bytes` long.
std::string listing_answer(std::size_t least_bytes);

} // namespace micro_bench
