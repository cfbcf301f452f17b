// Each live camera's media, encoded once at start and shared by every watch.
#pragma once

#include "options.hpp"

#include "sim_common/camera_media.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace hub_sim {

struct CameraFeed {
    CameraSetup camera;
    sim_common::CameraMedia media;
    // The same pictures at half the size, for watches that change their stream.
    std::optional<media_gen::VideoLoop> resized;
};

using Feeds = std::vector<std::shared_ptr<const CameraFeed>>;

// Encodes the loops of every live camera; logs each camera's loop.
Result<Feeds> prepare_feeds(const Options& options, const Log& log);

const CameraFeed* find_feed(const Feeds& feeds, std::string_view camera_id);

} // namespace hub_sim
