// A synthetic camera's media, encoded once when a simulator starts and shared
// by every connection: a picture loop and, for a camera with sound, a tone loop.
#pragma once

#include "sim_common/camera_setup.hpp"
#include "sim_common/log.hpp"

#include "media_gen/media_loop.hpp"

#include <optional>

namespace sim_common {

struct CameraMedia {
    media_gen::VideoLoop video;
    std::optional<media_gen::SoundLoop> sound; // 48 kHz, when the camera has sound
};

// The encoder settings for the camera's pictures.
media_gen::VideoSettings video_settings(const CameraSetup& camera);

// A picture loop of about `loop_seconds`, rounded up to whole key-frame
// intervals; logs its size and how fast it was encoded.
Result<media_gen::VideoLoop> encode_video(const CameraSetup& camera,
                                          const media_gen::VideoSettings& settings,
                                          double loop_seconds, const Log& log);

Result<CameraMedia> encode_camera_media(const CameraSetup& camera, double loop_seconds,
                                        const Log& log);

} // namespace sim_common
