/*
 * Turns one source's pictures and sound into libobs calls, and routes the module's log and
 * configuration folder to OBS. show and play fill a libobs struct on the stack that merely points
 * at the caller's planes or samples, which must therefore stay valid through the call.
 * connect_to_obs makes obs_log the sink of log(), while write_log calls obs_log directly.
 */
#include "obs/obs_host.hpp"

#include "base/lib.hpp"
#include "camera_protocol/utf8.hpp"

#include <media-io/video-io.h>
#include <obs-module.h>
#include <string>
#include <util/base.h>
#include <util/bmem.h>
#include <util/platform.h>

namespace obs_camera_plugin {

// The weak reference lets refresh_view find out whether the source still exists; the plain pointer
// can't tell.
ObsHost::ObsHost(obs_source_t* source)
    : source_(source), weak_source_(obs_source_get_weak_source(source)) {}

std::uint64_t ObsHost::now_us() const {
    return os_gettime_ns() / 1000;
}

void ObsHost::write_log(int level, std::string_view text) const {
    obs_log(level, text);
}

bool ObsHost::show(const decode::Image& picture, std::uint64_t timestamp_ns) {
    return picture.with_planes([&](const decode::Planes& planes) {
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
        // Reads the range and format set just above, so it has to come after them. It fills the
        // colour matrix and range limits, which are all zero until then.
        video_format_get_parameters_for_format(VIDEO_CS_709, frame.range, frame.format,
                                               frame.color_matrix, frame.color_range_min,
                                               frame.color_range_max);
        obs_source_output_video2(source_, &frame);
    });
}

void ObsHost::blank() {
    // A null frame tells libobs to stop showing the last picture.
    obs_source_output_video(source_, nullptr);
}

void ObsHost::play(const SoundBlock& sound) {
    // Keeps the division below from dividing by zero, and drops a block too short for one sample
    // per channel.
    if (sound.channels == 0 || sound.samples.size() < sound.channels) {
        return;
    }
    obs_source_audio audio{};
    audio.data[0] = reinterpret_cast<const std::uint8_t*>(sound.samples.data());
    // The samples are interleaved in a single plane, so 960 floats in two channels make 480
    // frames.
    audio.frames = static_cast<std::uint32_t>(sound.samples.size() / sound.channels);
    audio.speakers = sound.channels == 1 ? SPEAKERS_MONO : SPEAKERS_STEREO;
    audio.format = AUDIO_FORMAT_FLOAT;
    audio.samples_per_sec = sound.sample_rate;
    audio.timestamp = sound.timestamp_ns;
    obs_source_output_audio(source_, &audio);
}

void ObsHost::refresh_view() {
    // The source may be on its way out; only a source that still exists is asked.
    OBSSourceAutoRelease strong = obs_weak_source_get_source(weak_source_);
    if (strong) {
        obs_source_update_properties(strong);
    }
}

void obs_log(int level, std::string_view text) {
    const std::string line = log_line(text);
    // The text is an argument, not the format, so a percent sign in it is printed as it is.
    blog(level, "[brannovale-camera] %s", line.c_str());
}

void connect_to_obs(obs_module* module) {
    // Installed even when there is no module handle, so log lines reach OBS in that case too.
    set_log_sink(obs_log);
    // libobs dereferences the module handle, which only exists once OBS has
    // loaded us as a module.
    char* path = module != nullptr ? obs_module_get_config_path(module, "") : nullptr;
    if (path != nullptr) {
        set_config_dir(std::filesystem::path(camera_protocol::utf8_lossy(path)));
        // libobs allocated the path, so it goes back through bfree once the folder has been built
        // from it.
        bfree(path);
    }
}

std::uint64_t obs_frame_interval_us() {
    // Rounds down: 16666666 ns at 60 frames a second gives 16666.
    return obs_get_frame_interval_ns() / 1000;
}

} // namespace obs_camera_plugin
