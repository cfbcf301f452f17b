// Real libobs, headless: starts it with a small canvas, loads a module by
// path, shows sources in a scene as the program output and reads the
// rendered picture back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <obs.h>
#include <obs.hpp>
#include <optional>
#include <string>
#include <vector>

namespace obs_harness {

struct Options {
    std::uint32_t width = 320;
    std::uint32_t height = 180;
    std::uint32_t fps = 30;
    // OBS's sound channels (its sample rate is 48 kHz).
    speaker_layout speakers = SPEAKERS_STEREO;
    // Where modules keep their configuration (obs_module_get_config_path).
    std::filesystem::path config_root;
    // The language whose locale files modules load.
    std::string locale = "en-US";
};

// One picture of the program output, RGBA.
struct Picture {
    std::uint64_t timestamp_ns = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

class Obs {
  public:
    // Starts libobs; an error text when it cannot. Only one per process.
    static std::optional<std::string> start(const Options& options);
    static void shutdown();

    // Opens and initialises a module with its data folder (its locale files),
    // by default data/ beside the module; an error text when it cannot.
    static std::optional<std::string> load_module(const std::filesystem::path& path);
    static std::optional<std::string> load_module(const std::filesystem::path& path,
                                                  const std::filesystem::path& data);

    // The scene shown as the program output.
    static obs_scene_t* scene();
    // Creates a source and adds it to the program scene, filling the canvas.
    static OBSSourceAutoRelease add_source(const char* id, const char* name,
                                           obs_data_t* settings = nullptr);
    static void remove_source(obs_source_t* source);

    // Waits at most `timeout` for the next output picture rendered after now.
    static std::optional<Picture> next_picture(std::chrono::milliseconds timeout);

    // Calls `observer` with every output picture from now on, on OBS's video
    // output thread, so that nothing is missed; it must be quick. An empty
    // function stops the calls.
    static void observe_pictures(std::function<void(const Picture&)> observer);
};

// The status line a source's or filter's properties view shows: building the
// view fills the "status" setting.
std::string status_of(obs_source_t* source);

// Reads a source type's properties into plain values for checks.
struct PropertyInfo {
    std::string name;
    obs_property_type type;
    std::string description;
    std::vector<std::pair<std::string, std::string>> list_items; // label, value
};
std::vector<PropertyInfo> describe(obs_properties_t* props);

} // namespace obs_harness
