/*
 * Brings libobs up with the demo's canvas and the module, and takes it down again; start() reports
 * the first step that failed, and stop() can follow at any point.
 */
#include "obs_session.hpp"

#include "obs_harness/harness.hpp"
#include "output.hpp"
#include "scenario.hpp"

namespace obs_demo {

std::optional<std::string> ObsRunning::start(const Options& options,
                                             const std::filesystem::path& config) {
    obs_harness::Options obs_options;
    obs_options.width = options.canvas.width;
    obs_options.height = options.canvas.height;
    obs_options.fps = CAMERA_FPS;
    obs_options.config_root = config;
    if (auto failed = obs_harness::Obs::start(obs_options)) {
        return failed;
    }
    // A failure here leaves libobs running; the destructor's call to stop() shuts it down.
    if (auto failed = obs_harness::Obs::load_module(options.module)) {
        return "loading " + options.module + ": " + *failed;
    }
    say(format("OBS is running headless: canvas %ux%u at %u fps, module %s", options.canvas.width,
               options.canvas.height, CAMERA_FPS, options.module.c_str()));
    return std::nullopt;
}

void ObsRunning::stop() {
    // Makes stop() do nothing before a successful start or when called again, as happens when a
    // run stops OBS itself and the destructor follows.
    if (obs_initialized()) {
        obs_harness::Obs::shutdown();
    }
}

} // namespace obs_demo
