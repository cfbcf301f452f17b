/*
 * Ties a source's shared state to the life of one worker thread, and builds the camera and replay
 * variants of that pair. New settings reach the running worker through the state, and destruction
 * signals the worker before joining it.
 */
#include "core/input.hpp"

#include "base/lib.hpp"
#include "camera/worker.hpp"
#include "camera_protocol/threads.hpp"

namespace obs_camera_plugin {

template <class S>
Input<S>::Input(std::shared_ptr<Host> host, S settings, std::uint64_t frame_interval_us,
                const char* thread_name, Run run)
    : shared_(
          std::make_shared<Shared<S>>(std::move(host), std::move(settings), frame_interval_us)) {
    // The closure holds its own reference to the state, so the state lives as long as the run
    // function needs it.
    auto started = camera_protocol::start_thread(
        thread_name, [shared = shared_, run = std::move(run)] { run(shared); });
    if (started) {
        thread_ = std::move(started).value();
    } else {
        shared_->host().log(log_error, "could not start: " + started.error());
    }
}

template <class S> Input<S>::~Input() {
    // The stop is set before the read is broken, so a worker thrown out of a read finds it;
    // without the interrupt, the join could last as long as the read blocks.
    shared_->stop();
    shared_->interrupt();
    if (thread_.joinable()) {
        thread_.join();
    }
}

template <class S> void Input<S>::update(S settings) {
    // Equal settings leave a blocked read alone, but the wake still ends the worker's current or
    // next wait.
    shared_->set(std::move(settings));
    shared_->wake();
}

template class Input<Settings>;
template class Input<hub::Target>;

std::unique_ptr<CameraInput> start_camera(std::shared_ptr<Host> host, Settings settings,
                                          std::uint64_t frame_interval_us,
                                          std::filesystem::path config_dir) {
    return std::make_unique<CameraInput>(
        std::move(host), std::move(settings), frame_interval_us, "brannovale-camera",
        [folder = std::move(config_dir)](std::shared_ptr<CameraShared> shared) {
            worker::run_camera(std::move(shared), folder);
        });
}

std::unique_ptr<ReplayInput> start_replay(std::shared_ptr<Host> host, hub::Target settings,
                                          std::uint64_t frame_interval_us) {
    return std::make_unique<ReplayInput>(
        std::move(host), std::move(settings), frame_interval_us, "brannovale-replay",
        [](std::shared_ptr<ReplayShared> shared) { worker::run_replay(std::move(shared)); });
}

} // namespace obs_camera_plugin
