#include "output.hpp"

#include <algorithm>
#include <media-io/video-io.h>
#include <util/platform.h>

namespace obs_camera_plugin {

std::uint64_t obs_now_us() {
    return os_gettime_ns() / 1000;
}

bool output_picture(obs_source_t* source, const decode::Image& image, std::uint64_t timestamp_ns) {
    return image.with_planes([&](const decode::Planes& planes) {
        obs_source_frame2 frame{};
        for (std::size_t i = 0; i < planes.plane_count(); ++i) {
            // OBS copies the planes into its own frame before the call returns.
            frame.data[i] = const_cast<std::uint8_t*>(planes.data[i]);
            frame.linesize[i] = static_cast<std::uint32_t>(planes.strides[i]);
        }
        frame.width = planes.width;
        frame.height = planes.height;
        frame.timestamp = timestamp_ns;
        frame.format =
            planes.format == decode::PixelFormat::nv12 ? VIDEO_FORMAT_NV12 : VIDEO_FORMAT_I420;
        frame.range = planes.full_range ? VIDEO_RANGE_FULL : VIDEO_RANGE_PARTIAL;
        video_format_get_parameters_for_format(VIDEO_CS_709, frame.range, frame.format,
                                               frame.color_matrix, frame.color_range_min,
                                               frame.color_range_max);
        obs_source_output_video2(source, &frame);
    });
}

void output_sound(obs_source_t* source, std::span<const float> samples, std::uint32_t channels,
                  std::uint32_t sample_rate, const camera_protocol::Placement& placement,
                  std::vector<float>& scratch) {
    if (channels == 0) {
        return;
    }
    std::size_t skip = std::min<std::size_t>(placement.drop * channels, samples.size());
    std::span<const float> kept = samples.subspan(skip);
    if (placement.silence > 0) {
        scratch.assign(placement.silence * channels, 0.0f);
        scratch.insert(scratch.end(), kept.begin(), kept.end());
        kept = scratch;
    }
    if (kept.empty()) {
        return;
    }
    obs_source_audio audio{};
    audio.data[0] = reinterpret_cast<const std::uint8_t*>(kept.data());
    audio.frames = static_cast<std::uint32_t>(kept.size() / channels);
    audio.speakers = channels == 1 ? SPEAKERS_MONO : SPEAKERS_STEREO;
    audio.format = AUDIO_FORMAT_FLOAT;
    audio.samples_per_sec = sample_rate;
    audio.timestamp = placement.start_ns;
    obs_source_output_audio(source, &audio);
}

void output_blank(obs_source_t* source) {
    obs_source_output_video(source, nullptr);
}

} // namespace obs_camera_plugin
