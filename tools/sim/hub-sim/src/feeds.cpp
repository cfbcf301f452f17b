#include "feeds.hpp"

#include <algorithm>

namespace hub_sim {
namespace {

std::uint16_t half_even(std::uint16_t size) {
    return static_cast<std::uint16_t>(std::max(16, (size / 2) & ~1));
}

} // namespace

Result<Feeds> prepare_feeds(const Options& options, const Log& log) {
    Feeds feeds;
    for (const CameraSetup& camera : options.cameras) {
        if (!camera.live) {
            continue;
        }
        auto feed = std::make_shared<CameraFeed>();
        feed->camera = camera;
        auto media = sim_common::encode_camera_media(camera, options.loop_seconds, log);
        if (!media) {
            return media_gen::failure(std::move(media).error());
        }
        feed->media = std::move(media).value();
        if (options.reconfigure_after) {
            auto settings = sim_common::video_settings(camera);
            settings.width = half_even(camera.width);
            settings.height = half_even(camera.height);
            auto resized = sim_common::encode_video(camera, settings, options.loop_seconds, log);
            if (!resized) {
                return media_gen::failure(std::move(resized).error());
            }
            feed->resized = std::move(resized).value();
        }
        feeds.push_back(std::move(feed));
    }
    return feeds;
}

const CameraFeed* find_feed(const Feeds& feeds, std::string_view camera_id) {
    for (const auto& feed : feeds) {
        if (feed->camera.id == camera_id) {
            return feed.get();
        }
    }
    return nullptr;
}

} // namespace hub_sim
