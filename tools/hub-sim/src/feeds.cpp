/*
 * Encodes each live camera's pictures, and its tone if it has sound, once and in advance, so that
 * they can be sent in a loop without encoding again. prepare_feeds builds one shared feed per
 * camera and stops at the first encoder error, so the caller gets either all feeds or none. When a
 * reconfiguration is asked for, the feed also holds a second loop at about half the size.
 * find_feed then looks a feed up by its camera's id.
 */
#include "feeds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hub_sim {
namespace {

using media_gen::failure;

constexpr std::uint32_t SOUND_RATE = 48000;

// Clearing the lowest bit keeps the half even: 270 gives 135 and then 134. Sizes below 32 end at
// 16, the smallest size the options accept.
std::uint16_t half_even(std::uint16_t size) {
    return static_cast<std::uint16_t>(std::max(16, (size / 2) & ~1));
}

media_gen::VideoSettings video_settings(const CameraSetup& camera) {
    media_gen::VideoSettings settings;
    settings.codec = camera.codec;
    settings.width = camera.width;
    settings.height = camera.height;
    settings.fps = camera.fps;
    settings.bit_rate = camera.bit_rate;
    settings.keyint = camera.keyint;
    return settings;
}

std::string describe(const CameraSetup& camera, const media_gen::VideoLoop& loop) {
    const auto& settings = loop.settings;
    char speed[64];
    // A time of zero would divide by zero, so the speed is then shown as 0 fps.
    std::snprintf(speed, sizeof speed, "%.2f s (%.0f fps)", loop.encode_seconds,
                  loop.encode_seconds > 0 ? loop.pictures.size() / loop.encode_seconds : 0.0);
    return "camera " + camera.id + ": " +
           (settings.codec == media_gen::VideoCodec::h264 ? "h264 " : "hevc ") +
           std::to_string(settings.width) + "x" + std::to_string(settings.height) + " at " +
           std::to_string(settings.fps) + " fps, loop of " + std::to_string(loop.pictures.size()) +
           " pictures encoded in " + speed;
}

} // namespace

Result<Feeds> prepare_feeds(const Options& options, const Log& log) {
    Feeds feeds;
    for (const CameraSetup& camera : options.cameras) {
        // A camera that is not live gets no feed, so find_feed returns null for it as it does for
        // an unknown id.
        if (!camera.live) {
            continue;
        }
        auto feed = std::make_shared<CameraFeed>();
        feed->camera = camera;
        const std::uint32_t pictures =
            media_gen::loop_picture_count(options.loop_seconds, camera.fps, camera.keyint);
        auto settings = video_settings(camera);
        auto video = media_gen::encode_video_loop(settings, pictures);
        if (!video) {
            return failure("camera " + camera.id + ": " + video.error());
        }
        feed->video = std::move(video).value();
        log(describe(camera, feed->video));
        // Only the size changes, so both loops have the same frame rate and are asked for the same
        // number of pictures.
        if (options.reconfigure_after) {
            settings.width = half_even(camera.width);
            settings.height = half_even(camera.height);
            auto resized = media_gen::encode_video_loop(settings, pictures);
            if (!resized) {
                return failure("camera " + camera.id + ": " + resized.error());
            }
            feed->resized = std::move(resized).value();
            log(describe(camera, *feed->resized));
        }
        if (camera.sound) {
            media_gen::ToneSettings tone;
            tone.sample_rate = SOUND_RATE;
            tone.channels = camera.channels;
            // Rounded up to whole packets: 2 seconds at 48000 Hz and 1024 samples a packet is
            // 93.75, so 94. At least one is made, even for a length of zero.
            double packets = options.loop_seconds * SOUND_RATE / media_gen::AAC_FRAME_SAMPLES;
            auto sound = media_gen::encode_tone_loop(
                tone, std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(packets)), 1));
            if (!sound) {
                return failure("camera " + camera.id + ": " + sound.error());
            }
            feed->sound = std::move(sound).value();
        }
        feeds.push_back(std::move(feed));
    }
    return feeds;
}

// The pointer stays valid only while something still holds that shared feed.
const CameraFeed* find_feed(const Feeds& feeds, std::string_view camera_id) {
    for (const auto& feed : feeds) {
        if (feed->camera.id == camera_id) {
            return feed.get();
        }
    }
    return nullptr;
}

} // namespace hub_sim
