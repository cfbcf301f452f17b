/*
 * Registers an OBS input that plays a numbered test picture and a steady tone without camera
 * hardware. Creating the source reads its settings, draws the loop if one is wanted and starts a
 * thread. That thread sends a picture and a stretch of tone per pass, optionally writes a CSV row,
 * and sleeps until the next picture is due. Settings are read just once, in the constructor, and
 * the thread uses the members without a lock because nothing else changes them after it starts.
 */
#include "obs_harness/test_camera.hpp"

#include "media_gen/test_pattern.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <obs.h>
#include <string>
#include <thread>
#include <util/platform.h>
#include <vector>

namespace obs_harness {
namespace {

constexpr std::uint32_t SAMPLE_RATE = 48000;
// How far the sound's timeline may lag behind the clock, 200 ms, before it jumps to the present.
constexpr std::uint64_t SOUND_SLACK_NS = 200'000'000;

// With an empty path or a failed open, file stays null and the camera runs without a log. Copying
// is ruled out because two owners would close the same handle.
struct CaptureLog {
    std::FILE* file = nullptr;
    explicit CaptureLog(const std::string& path) {
        if (!path.empty()) {
            file = std::fopen(path.c_str(), "w");
            if (file != nullptr) {
                std::fputs("seq,index,capture_us,viewer,epoch,camera\n", file);
                std::fflush(file);
            }
        }
    }
    ~CaptureLog() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;
};

struct Shape {
    std::uint32_t width = 640;
    std::uint32_t height = 360;
    std::uint32_t fps = 30;
};

class TestCamera {
  public:
    TestCamera(obs_data_t* settings, obs_source_t* source)
        : source_(source), log_(obs_data_get_string(settings, "capture_log")),
          camera_(obs_data_get_string(settings, "camera")),
          first_number_(static_cast<std::uint16_t>(obs_data_get_int(settings, "first_number"))) {
        // Clearing the lowest bit makes the size even, so that the half-size chroma planes of I420
        // fit: 641 becomes 640. A negative setting wraps to a huge unsigned value and ends at the
        // upper limit.
        shape_.width =
            std::clamp<std::uint32_t>(
                static_cast<std::uint32_t>(obs_data_get_int(settings, "width")), 16, 3840) &
            ~1u;
        shape_.height =
            std::clamp<std::uint32_t>(
                static_cast<std::uint32_t>(obs_data_get_int(settings, "height")), 16, 2160) &
            ~1u;
        shape_.fps = std::clamp<std::uint32_t>(
            static_cast<std::uint32_t>(obs_data_get_int(settings, "fps")), 1, 120);
        const auto loop = std::clamp<std::uint32_t>(
            static_cast<std::uint32_t>(obs_data_get_int(settings, "loop")), 0, 300);
        // The loop is drawn up front, so that sending it later costs no drawing. With a loop of 0
        // the list stays empty and run draws each picture as it goes.
        for (std::uint32_t i = 0; i < loop; ++i) {
            loop_.push_back(media_gen::test_picture(shape_.width, shape_.height, i,
                                                    static_cast<std::uint16_t>(first_number_ + i)));
        }
        // The thread starts last because run reads shape_ and loop_ at once.
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

  private:
    // One picture and the sound of its span per pass, on a schedule that
    // moves on rather than bursting when the machine falls behind.
    void run(std::stop_token stop) {
        const std::uint64_t step_ns = 1'000'000'000ull / shape_.fps;
        std::uint64_t due_ns = os_gettime_ns();
        std::vector<float> tone;
        double phase = 0;
        std::uint64_t sound_ns = due_ns;
        for (std::uint64_t count = 0; !stop.stop_requested(); ++count) {
            // In a loop the number must match the one drawn into the stored picture, so it repeats
            // too: a loop of 3 from first_number 10 gives 10, 11, 12, 10. It wraps to 0 after
            // 65535.
            const auto number = static_cast<std::uint16_t>(
                first_number_ + (loop_.empty() ? count : count % loop_.size()));
            media_gen::Picture made;
            const media_gen::Picture* picture = &made;
            if (loop_.empty()) {
                made = media_gen::test_picture(shape_.width, shape_.height, count, number);
            } else {
                picture = &loop_[count % loop_.size()];
            }
            // Taken after the picture is ready, so drawing time does not make the timestamp old;
            // the frame and the CSV row share this value.
            const std::uint64_t now_ns = os_gettime_ns();
            output_picture(*picture, now_ns);
            // The sound runs on a timeline of its own samples, so that OBS
            // hears it without gaps; it catches up only when it fell far behind.
            if (sound_ns + SOUND_SLACK_NS < now_ns) {
                sound_ns = now_ns;
            }
            // The call gets the start of the span, and its result then moves sound_ns to the end,
            // where the next span begins.
            sound_ns += output_tone(tone, phase, sound_ns);
            if (log_.file != nullptr) {
                std::fprintf(log_.file, "%llu,%u,%llu,0,0,%s\n",
                             static_cast<unsigned long long>(count), number,
                             static_cast<unsigned long long>(now_ns / 1000), camera_.c_str());
                // Flushed per row, so a reader can follow the log while the camera runs.
                std::fflush(log_.file);
            }
            due_ns += step_ns;
            const std::uint64_t after_ns = os_gettime_ns();
            // A small delay is made up by passes that do not sleep; a larger one is dropped by
            // restarting the schedule from now. At 30 fps a step is about 33 ms, so the limit is
            // about 133 ms.
            if (after_ns > due_ns + 4 * step_ns) {
                due_ns = after_ns;
            }
            if (due_ns > after_ns) {
                // A stop request does not cut this sleep short, so destroying the camera can take
                // up to one step, a full second at 1 fps.
                std::this_thread::sleep_for(std::chrono::nanoseconds(due_ns - after_ns));
            }
        }
    }

    void output_picture(const media_gen::Picture& picture, std::uint64_t timestamp_ns) {
        obs_source_frame frame{};
        frame.width = picture.width;
        frame.height = picture.height;
        frame.format = VIDEO_FORMAT_I420;
        frame.timestamp = timestamp_ns;
        // The frame merely points at the picture's planes; the cast is there because its data
        // pointers are not const.
        frame.data[0] = const_cast<std::uint8_t*>(picture.y.data());
        frame.data[1] = const_cast<std::uint8_t*>(picture.u.data());
        frame.data[2] = const_cast<std::uint8_t*>(picture.v.data());
        frame.linesize[0] = picture.width;
        frame.linesize[1] = picture.chroma_width();
        frame.linesize[2] = picture.chroma_width();
        video_format_get_parameters(VIDEO_CS_709, VIDEO_RANGE_PARTIAL, frame.color_matrix,
                                    frame.color_range_min, frame.color_range_max);
        obs_source_output_video(source_, &frame);
    }

    // The tone for the span of one picture, continuing the previous span's
    // phase; returns the span's length.
    std::uint64_t output_tone(std::vector<float>& tone, double& phase, std::uint64_t timestamp_ns) {
        // The division drops any fraction, and the returned length counts whole samples: 30 fps
        // gives 1600, while 7 fps gives 6857, about 3 µs short of a picture's step. Such drift
        // adds up until the slack in run corrects it.
        const std::uint32_t frames = SAMPLE_RATE / shape_.fps;
        tone.resize(frames);
        const double step = 2 * std::numbers::pi * TEST_TONE_HZ / SAMPLE_RATE;
        for (float& sample : tone) {
            sample = static_cast<float>(TEST_TONE_LEVEL * std::sin(phase));
            // Keeping the phase within one turn preserves the sine's precision over long runs.
            phase = std::fmod(phase + step, 2 * std::numbers::pi);
        }
        obs_source_audio audio{};
        audio.data[0] = reinterpret_cast<const std::uint8_t*>(tone.data());
        // Planar stereo needs a pointer for each channel; both share the same samples.
        audio.data[1] = reinterpret_cast<const std::uint8_t*>(tone.data());
        audio.frames = frames;
        audio.speakers = SPEAKERS_STEREO;
        audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
        audio.samples_per_sec = SAMPLE_RATE;
        audio.timestamp = timestamp_ns;
        obs_source_output_audio(source_, &audio);
        // Widened to 64 bits before multiplying, since 1600 * 1'000'000'000 would overflow 32
        // bits.
        return std::uint64_t{frames} * 1'000'000'000 / SAMPLE_RATE;
    }

    obs_source_t* source_;
    CaptureLog log_;
    std::string camera_;
    std::uint16_t first_number_;
    Shape shape_;
    std::vector<media_gen::Picture> loop_;
    std::jthread thread_; // last: stopped and joined before the rest goes
};

} // namespace

void register_test_camera() {
    // The static initializer runs once even with repeated or concurrent calls, so the id is not
    // registered twice.
    static const bool registered = [] {
        obs_source_info info{};
        info.id = TEST_CAMERA_ID;
        info.type = OBS_SOURCE_TYPE_INPUT;
        info.output_flags = OBS_SOURCE_ASYNC_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_DO_NOT_DUPLICATE;
        info.get_name = [](void*) { return "Test camera"; };
        info.create = [](obs_data_t* settings, obs_source_t* source) -> void* {
            return new TestCamera(settings, source);
        };
        // Deleting the camera joins its thread, so nothing is output for this source after destroy
        // returns.
        info.destroy = [](void* data) { delete static_cast<TestCamera*>(data); };
        info.get_defaults = [](obs_data_t* settings) {
            obs_data_set_default_int(settings, "width", 640);
            obs_data_set_default_int(settings, "height", 360);
            obs_data_set_default_int(settings, "fps", 30);
        };
        obs_register_source(&info);
        return true;
    }();
    (void)registered;
}

} // namespace obs_harness
