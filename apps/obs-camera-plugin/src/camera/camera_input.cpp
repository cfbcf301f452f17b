/*
 * Builds the camera source's input and gives it the loop its worker runs, with the configuration
 * folder bound in.
 */
#include "camera/camera_input.hpp"

namespace obs_camera_plugin {

std::unique_ptr<CameraInput> start_camera(std::shared_ptr<Host> host, Settings settings,
                                          std::uint64_t frame_interval_us,
                                          std::filesystem::path config_dir) {
    return std::make_unique<CameraInput>(
        std::move(host), std::move(settings), frame_interval_us, "brannovale-camera",
        [folder = std::move(config_dir)](std::shared_ptr<CameraSourceState> shared) {
            // The captured folder is const here, so run_camera gets a copy.
            run_camera(std::move(shared), folder);
        });
}

} // namespace obs_camera_plugin
