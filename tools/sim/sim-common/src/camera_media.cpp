/*
 * Turns a camera's setup into media that can be played in a loop: encoded pictures and, when the
 * camera has sound, encoded AAC tone packets. encode_camera_media derives the video settings, has
 * encode_video encode and log the pictures, and then makes the sound. The first failure ends the
 * work, and an encoder's message gets the camera's id in front.
 */
#include "sim_common/camera_media.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim_common {
namespace {

constexpr std::uint32_t SOUND_RATE = 48000;

std::string describe(const CameraSetup& camera, const media_gen::VideoLoop& loop) {
    const auto& settings = loop.settings;
    char speed[64];
    // The rate in brackets is encoding speed, not playback speed: 60 pictures in 0.50 s print as
    // 120 fps. A measured time of zero prints 0 instead of dividing by it.
    std::snprintf(speed, sizeof speed, "%.2f s (%.0f fps)", loop.encode_seconds,
                  loop.encode_seconds > 0 ? loop.pictures.size() / loop.encode_seconds : 0.0);
    return "camera " + camera.id + ": " +
           (settings.codec == media_gen::VideoCodec::h264 ? "h264 " : "hevc ") +
           std::to_string(settings.width) + "x" + std::to_string(settings.height) + " at " +
           std::to_string(settings.fps) + " fps, loop of " + std::to_string(loop.pictures.size()) +
           " pictures encoded in " + speed;
}

} // namespace

media_gen::VideoSettings video_settings(const CameraSetup& camera) {
    media_gen::VideoSettings settings;
    settings.codec = camera.codec;
    settings.width = camera.width;
    settings.height = camera.height;
    settings.fps = camera.fps;
    settings.bit_rate = camera.bit_rate;
    settings.keyint = camera.keyint;
    // Counted in pictures, so a value equal to fps gives one flash a second; 0 means no flashes.
    settings.flash_every = camera.flash ? camera.fps : 0;
    return settings;
}

Result<media_gen::VideoLoop> encode_video(const CameraSetup& camera,
                                          const media_gen::VideoSettings& settings,
                                          double loop_seconds, const Log& log) {
    const std::uint32_t pictures =
        media_gen::loop_picture_count(loop_seconds, settings.fps, settings.keyint);
    auto video = media_gen::encode_video_loop(settings, pictures);
    if (!video) {
        return failure("camera " + camera.id + ": " + video.error());
    }
    log(describe(camera, *video));
    return video;
}

Result<CameraMedia> encode_camera_media(const CameraSetup& camera, double loop_seconds,
                                        const Log& log) {
    CameraMedia media;
    auto video = encode_video(camera, video_settings(camera), loop_seconds, log);
    if (!video) {
        return failure(std::move(video).error());
    }
    media.video = std::move(video).value();
    if (camera.sound) {
        media_gen::ToneSettings tone;
        tone.sample_rate = SOUND_RATE;
        tone.channels = camera.channels;
        // Usually not a whole number: 2 s at 48000 Hz is 96000 samples, or 93.75 packets of 1024,
        // which is rounded up to 94 below.
        double packets = loop_seconds * SOUND_RATE / media_gen::AAC_FRAME_SAMPLES;
        if (camera.flash) {
            // A burst a second, 100 ms long; the loop is 8 s, the shortest
            // whole number of seconds that is whole packets too.
            tone.burst_every = SOUND_RATE;
            tone.burst_samples = SOUND_RATE / 10;
            // Replaces the count from loop_seconds: 8 s is 384000 samples, exactly 375 packets, so
            // the bursts stay a second apart when the loop starts over.
            packets = 8.0 * SOUND_RATE / media_gen::AAC_FRAME_SAMPLES;
        }
        // At least one packet is encoded, even when loop_seconds is 0.
        auto sound = media_gen::encode_tone_loop(
            tone, std::max<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(packets)), 1));
        if (!sound) {
            return failure("camera " + camera.id + ": " + sound.error());
        }
        media.sound = std::move(sound).value();
    }
    return media;
}

} // namespace sim_common
