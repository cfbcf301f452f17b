/*
 * Drives libobs for tests through one set of process-wide state: the X display, the program scene
 * and the latest output picture. Obs::start must succeed before modules are loaded or sources
 * added, and it registers on_raw_video, which copies each picture into the shared output.
 * next_picture waits for that copy to be replaced, while an observer sees every picture as it
 * arrives. status_of and describe stand apart and only read what a source's properties offer.
 */
#include "obs_harness/harness.hpp"

#include <X11/Xlib.h>
#include <condition_variable>
#include <cstring>
#include <obs-nix-platform.h>

namespace obs_harness {
namespace {

// Shared between libobs's video thread and the test's threads; lock guards every other field.
// count tells a waiter that a new picture came, even if it looks the same as the last.
struct Output {
    std::mutex lock;
    std::condition_variable arrived;
    std::uint64_t count = 0;
    Picture latest;
    std::function<void(const Picture&)> observer;
};

Display* display = nullptr;
obs_scene_t* program = nullptr;
Output output;
std::uint32_t canvas_width = 0;
std::uint32_t canvas_height = 0;

// Copies the picture because the frame's memory belongs to libobs. The observer runs with the lock
// held, so it must not call next_picture or observe_pictures, which would wait for the same lock.
void on_raw_video(void*, video_data* frame) {
    {
        std::lock_guard guard(output.lock);
        output.latest.timestamp_ns = frame->timestamp;
        output.latest.width = canvas_width;
        output.latest.height = canvas_height;
        output.latest.rgba.resize(static_cast<std::size_t>(canvas_width) * canvas_height * 4);
        // Copied row by row since a frame's rows may be padded: linesize can be larger than width
        // x 4.
        for (std::uint32_t y = 0; y < canvas_height; ++y) {
            std::memcpy(output.latest.rgba.data() + static_cast<std::size_t>(y) * canvas_width * 4,
                        frame->data[0] + static_cast<std::size_t>(y) * frame->linesize[0],
                        static_cast<std::size_t>(canvas_width) * 4);
        }
        ++output.count;
        if (output.observer) {
            output.observer(output.latest);
        }
    }
    output.arrived.notify_all();
}

} // namespace

// The order matters: libobs needs the platform and display before it starts, and video and audio
// must be set up before the scene is shown.
std::optional<std::string> Obs::start(const Options& options) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return "no X display (run under xvfb-run)";
    }
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    std::string config = options.config_root.string();
    if (!config.empty() && config.back() != '/') {
        config += '/';
    }
    if (!obs_startup(options.locale.c_str(), config.empty() ? nullptr : config.c_str(), nullptr)) {
        return "obs_startup failed";
    }
    obs_video_info video{};
    // By its base name, as OBS Studio itself asks for it: libobs adds the
    // platform's suffix and looks where it was installed.
    video.graphics_module = "libobs-opengl";
    video.fps_num = options.fps;
    video.fps_den = 1;
    // Equal canvas and output sizes mean that libobs does not rescale the program picture.
    video.base_width = video.output_width = options.width;
    video.base_height = video.output_height = options.height;
    video.output_format = VIDEO_FORMAT_NV12;
    video.adapter = 0;
    video.gpu_conversion = true;
    video.colorspace = VIDEO_CS_709;
    video.range = VIDEO_RANGE_PARTIAL;
    video.scale_type = OBS_SCALE_BILINEAR;
    if (int status = obs_reset_video(&video); status != OBS_VIDEO_SUCCESS) {
        return "obs_reset_video failed (" + std::to_string(status) + ")";
    }
    obs_audio_info audio{48000, options.speakers};
    if (!obs_reset_audio(&audio)) {
        return "obs_reset_audio failed";
    }
    // Set before the callback is registered, because on_raw_video reads them from another thread
    // to size its copy.
    canvas_width = options.width;
    canvas_height = options.height;
    program = obs_scene_create("program");
    // Channel 0 carries the program scene; sources added to that scene later appear in the output
    // without further calls.
    obs_set_output_source(0, obs_scene_get_source(program));
    // Asks libobs to convert the NV12 output to full-range RGBA for the callback, so pictures have
    // been through 4:2:0 chroma and colours at sharp edges may differ from the source's.
    video_scale_info rgba{VIDEO_FORMAT_RGBA, options.width, options.height, VIDEO_RANGE_FULL,
                          VIDEO_CS_SRGB};
    obs_add_raw_video_callback(&rgba, on_raw_video, nullptr);
    return std::nullopt;
}

// Undoes start in reverse: pictures stop first, then the output and our reference let go of the
// scene. The display is closed last because libobs's graphics use it until obs_shutdown returns.
void Obs::shutdown() {
    obs_remove_raw_video_callback(on_raw_video, nullptr);
    obs_set_output_source(0, nullptr);
    if (program != nullptr) {
        obs_scene_release(program);
        program = nullptr;
    }
    obs_shutdown();
    if (display != nullptr) {
        XCloseDisplay(display);
        display = nullptr;
    }
}

std::optional<std::string> Obs::load_module(const std::filesystem::path& path) {
    return load_module(path, path.parent_path() / "data");
}

// Opening loads the library and checks it; initialising runs the module's own load function, which
// may refuse. Only an open failure has a status code to report.
std::optional<std::string> Obs::load_module(const std::filesystem::path& path,
                                            const std::filesystem::path& data) {
    obs_module_t* module = nullptr;
    int status = obs_open_module(&module, path.c_str(), data.c_str());
    if (status != MODULE_SUCCESS) {
        return "obs_open_module failed (" + std::to_string(status) + ")";
    }
    if (!obs_init_module(module)) {
        return "obs_init_module failed";
    }
    return std::nullopt;
}

// Null before start and after shutdown. No reference is added, so the caller must not release it.
obs_scene_t* Obs::scene() {
    return program;
}

// The result is empty when libobs cannot create the source. Otherwise the caller holds one
// reference and the scene item its own, so dropping the result does not take the source off the
// program.
OBSSourceAutoRelease Obs::add_source(const char* id, const char* name, obs_data_t* settings) {
    OBSSourceAutoRelease source = obs_source_create(id, name, settings, nullptr);
    if (source) {
        obs_sceneitem_t* item = obs_scene_add(program, source);
        // Read first and written back whole, so that the fields not changed here keep the item's
        // values.
        obs_transform_info transform{};
        // libobs 30.1 added the transform's crop to bounds and the calls
        // that carry it; the older ones are deprecated from then on.
#if LIBOBS_API_VER >= MAKE_SEMANTIC_VERSION(30, 1, 0)
        obs_sceneitem_get_info2(item, &transform);
#else
        obs_sceneitem_get_info(item, &transform);
#endif
        // Scales to fit inside the canvas and keeps the shape: on 320x180, a 640x360 source fills
        // it, while a 640x480 one becomes 240x180.
        transform.bounds_type = OBS_BOUNDS_SCALE_INNER;
        vec2_set(&transform.bounds, static_cast<float>(canvas_width),
                 static_cast<float>(canvas_height));
#if LIBOBS_API_VER >= MAKE_SEMANTIC_VERSION(30, 1, 0)
        obs_sceneitem_set_info2(item, &transform);
#else
        obs_sceneitem_set_info(item, &transform);
#endif
    }
    return source;
}

// The scene item is looked up by name, so sources in the scene need distinct names. The caller's
// own reference is not released here.
void Obs::remove_source(obs_source_t* source) {
    obs_sceneitem_t* item = obs_scene_find_source(program, obs_source_get_name(source));
    if (item != nullptr) {
        obs_sceneitem_remove(item);
    }
    obs_source_remove(source);
}

std::optional<Picture> Obs::next_picture(std::chrono::milliseconds timeout) {
    std::unique_lock guard(output.lock);
    // Remembering the count guards against spurious wake-ups and keeps an older picture from being
    // returned. If several arrive before this thread wakes, it gets the newest.
    std::uint64_t seen = output.count;
    if (!output.arrived.wait_for(guard, timeout, [&] { return output.count > seen; })) {
        return std::nullopt;
    }
    return output.latest;
}

void Obs::observe_pictures(std::function<void(const Picture&)> observer) {
    // Taking the lock waits for a running observer to finish. Once this returns, the old one is
    // not called again, and what it refers to may be destroyed.
    std::lock_guard guard(output.lock);
    output.observer = std::move(observer);
}

std::string status_of(obs_source_t* source) {
    // Building the view is wanted only for its side effect on the settings, so it is destroyed at
    // once. The text is copied into the result before the settings are released.
    obs_properties_destroy(obs_source_properties(source));
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    return obs_data_get_string(settings, "status");
}

// The properties stay the caller's to destroy; the result holds copies and outlives them.
std::vector<PropertyInfo> describe(obs_properties_t* props) {
    std::vector<PropertyInfo> found;
    for (obs_property_t* property = obs_properties_first(props); property != nullptr;
         obs_property_next(&property)) {
        PropertyInfo info;
        info.name = obs_property_name(property);
        info.type = obs_property_get_type(property);
        const char* description = obs_property_description(property);
        // A std::string cannot be built from null, so missing texts become empty here and in the
        // list items below.
        info.description = description != nullptr ? description : "";
        if (info.type == OBS_PROPERTY_LIST) {
            for (size_t i = 0; i < obs_property_list_item_count(property); ++i) {
                const char* label = obs_property_list_item_name(property, i);
                const char* value = obs_property_list_item_string(property, i);
                info.list_items.emplace_back(label != nullptr ? label : "",
                                             value != nullptr ? value : "");
            }
        }
        found.push_back(std::move(info));
    }
    return found;
}

} // namespace obs_harness
